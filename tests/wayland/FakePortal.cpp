// A stand-in for the desktop's screen-cast portal on a private session bus, for the paths
// a real desktop only takes when a person clicks: it creates sessions as asked and answers
// one step with a refusal.
//   fake-portal select|start CODE
// answers SelectSources or Start with response CODE (1: the user cancelled, 2: refused
// otherwise); every other step succeeds. Prints "ready" once it owns the portal's name,
// then one line per call ("SelectSources restore_token=..."), to standard output.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

#include <cstdio>

namespace {

const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

class Cast : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)

public:
    Cast(QString refuseAt, uint code) : refuseAt_(std::move(refuseAt)), code_(code) {}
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
        return answer(call, options, refuseAt_ == QLatin1String("select") ? code_ : 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options,
                          const QDBusMessage& call) {
        say("Start", options);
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
    // The request's object path at once; its Response signal a moment later, as a portal
    // does once the user has answered.
    static QDBusObjectPath answer(const QDBusMessage& call, const QVariantMap& options, uint code,
                                  QVariantMap results) {
        const QString path = objectPath + QStringLiteral("/request/") + sender(call) +
                             QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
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
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: fake-portal select|start CODE\n");
        return 2;
    }
    Cast cast(args[1], args[2].toUInt());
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
