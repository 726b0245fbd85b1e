// A stand-in for the desktop's screen-cast portal on a private session bus, for the paths
// a real desktop only takes when a person clicks: it creates sessions as asked and answers
// one step with a refusal.
//   fake-portal select|start CODE|hold
// answers SelectSources or Start with response CODE (1: the user cancelled, 2: refused
// otherwise), or never when "hold" (a dialog nobody answers); every other step succeeds.
// Prints "ready" once it owns the portal's name, then one line per call
// ("SelectSources restore_token=...", "Close Start" for a held request closed by the
// recorder), to standard output.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

#include <cstdio>

namespace {

void line(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A held request, which the recorder may close (its dialog goes with it).
class Request : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    explicit Request(QString method) : method_(std::move(method)) {}
public Q_SLOTS:
    void Close() {
        line(QStringLiteral("Close ") + method_);
        deleteLater();
    }

private:
    QString method_;
};

const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

class Cast : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)

public:
    Cast(QString refuseAt, uint code, bool hold)
        : refuseAt_(std::move(refuseAt)), code_(code), hold_(hold) {}
    uint version() const { return 4; }
    uint cursorModes() const { return 7; }
    uint sourceTypes() const { return 3; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& call) {
        say("CreateSession", options);
        const QString session = objectPath + QStringLiteral("/session/") + sender(call) +
                                QLatin1Char('/') +
                                options.value(QStringLiteral("session_handle_token")).toString();
        return answer(call, options, 0, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath&, const QVariantMap& options,
                                  const QDBusMessage& call) {
        say("SelectSources", options);
        if (hold_ && refuseAt_ == QLatin1String("select")) return held("SelectSources", call, options);
        return answer(call, options, refuseAt_ == QLatin1String("select") ? code_ : 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options,
                          const QDBusMessage& call) {
        say("Start", options);
        if (hold_ && refuseAt_ == QLatin1String("start")) return held("Start", call, options);
        // Never reached with a grant: the refusal is the point.
        return answer(call, options, refuseAt_ == QLatin1String("start") ? code_ : 2, {});
    }

private:
    static QString sender(const QDBusMessage& call) {
        QString s = call.service().mid(1);
        s.replace(QLatin1Char('.'), QLatin1Char('_'));
        return s;
    }
    static void say(const char* method, const QVariantMap& options) {
        std::printf("%s restore_token=%s\n", method,
                    qPrintable(options.value(QStringLiteral("restore_token")).toString()));
        std::fflush(stdout);
    }
    static QString requestPath(const QDBusMessage& call, const QVariantMap& options) {
        return objectPath + QStringLiteral("/request/") + sender(call) + QLatin1Char('/') +
               options.value(QStringLiteral("handle_token")).toString();
    }
    // The request's object path, and no answer: it waits for a person, or its Close.
    static QDBusObjectPath held(const char* method, const QDBusMessage& call,
                                const QVariantMap& options) {
        const QString path = requestPath(call, options);
        QDBusConnection::sessionBus().registerObject(path, new Request(QString::fromLatin1(method)),
                                                     QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }
    // The request's object path at once; its Response signal a moment later, as a portal
    // does once the user has answered.
    static QDBusObjectPath answer(const QDBusMessage& call, const QVariantMap& options, uint code,
                                  QVariantMap results) {
        const QString path = requestPath(call, options);
        const QString to = call.service();
        QTimer::singleShot(50, [path, to, code, results] {
            QDBusMessage signal = QDBusMessage::createTargetedSignal(
                to, path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            signal << code << results;
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(path);
    }

    QString refuseAt_;
    uint code_;
    bool hold_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: fake-portal select|start CODE|hold\n");
        return 2;
    }
    Cast cast(args[1], args[2].toUInt(), args[2] == QLatin1String("hold"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(objectPath, &cast,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake-portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakePortal.moc"
