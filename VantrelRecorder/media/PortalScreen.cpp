#include "PortalScreen.h"

#include "Platform.h"

#include "base/Messages.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <atomic>
#include <memory>
#include <unistd.h>

namespace vantrel {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString castIface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestIface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionIface = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint monitor = 1;
constexpr uint cursorEmbedded = 2;
constexpr uint untilRevoked = 2;
// The desktop may show a dialog; the user takes as long as they need, within reason.
constexpr std::chrono::minutes userTime{5};
// A remembered choice answers at once; a question open longer than this has a dialog up.
constexpr std::chrono::seconds dialogUp{1};

QString token() {
    static std::atomic<int> next{0};
    return QStringLiteral("vantrel%1_%2").arg(getpid()).arg(++next);
}

QString noPortal(const QString& why) {
    return failureText(Problem::Kind::noPortal, {why});
}

// The answer of a portal property, or an invalid variant.
QCoro::Task<QVariant> property(QDBusConnection bus, QString name) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    m << castIface << name;
    QDBusPendingCall call = bus.asyncCall(m, 10000);
    QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return {};
    co_return reply.arguments().first().value<QDBusVariant>().variant();
}

// Calls a portal method that answers through a Request object, and waits for the answer.
// The request's path is known before the call, so its answer cannot be missed.
// `asks`: the desktop may put the question to the user (a dialog) meanwhile.
QCoro::Task<QVariantMap> request(QDBusConnection bus, QString method, QVariantList args,
                                 QVariantMap options, std::chrono::milliseconds wait,
                                 std::shared_ptr<PortalQuestion> question = nullptr,
                                 bool asks = false) {
    if (question && question->cancelled)
        throw StartCancelled(QStringLiteral("Sharing the screen was given up."));
    const QString handle = token();
    options.insert(QStringLiteral("handle_token"), handle);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + handle;

    auto answer = std::make_unique<PortalSignal>();
    if (question) question->pending = answer.get();
    bus.connect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                SLOT(response(uint, QVariantMap)));
    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, castIface, method);
    args << options;
    m.setArguments(args);
    QDBusPendingCall call = bus.asyncCall(m, 30000);
    QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                       SLOT(response(uint, QVariantMap)));
        throw PlatformError(noPortal(reply.errorMessage()));
    }
    std::unique_ptr<QTimer> hint;
    bool shown = false;
    if (question) {
        if (asks && question->asking) {
            hint = std::make_unique<QTimer>();
            hint->setSingleShot(true);
            QObject::connect(hint.get(), &QTimer::timeout, [question, &shown] {
                shown = true;
                question->asking(true);
            });
            hint->start(dialogUp);
        }
    }
    // Withdrawn while the call went out: there is nothing to wait for.
    bool fired = answer->withdrawn;
    if (!fired) fired = static_cast<bool>(co_await qCoro(answer.get(), &PortalSignal::fired, wait));
    hint.reset();
    if (question) {
        question->pending.clear();
        if (shown) question->asking(false);
    }
    bus.disconnect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                   SLOT(response(uint, QVariantMap)));
    if (fired && answer->withdrawn) {
        // Its dialog goes with the request.
        bus.asyncCall(QDBusMessage::createMethodCall(service, path, requestIface,
                                                     QStringLiteral("Close")));
        throw StartCancelled(QStringLiteral("Sharing the screen was given up."));
    }
    if (!fired) {
        // Its dialog, if any, goes with the request.
        bus.asyncCall(QDBusMessage::createMethodCall(service, path, requestIface,
                                                     QStringLiteral("Close")));
        if (asks)
            throw PlatformError(QStringLiteral(
                "The screen cannot be recorded: the desktop's question about sharing it was not "
                "answered."));
        throw PlatformError(noPortal(method + QStringLiteral(" got no answer")));
    }
    if (answer->code == 0) co_return answer->results;
    if (answer->code == 1)
        throw ScreenRefused(QStringLiteral("Sharing the screen was declined."));
    throw PortalFailed(QStringLiteral("The desktop's screen sharing failed (%1 ended with an error).")
                           .arg(method));
}

} // namespace

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

void PortalSignal::response(uint c, const QVariantMap& r) {
    code = c;
    results = r;
    Q_EMIT fired();
}

void PortalQuestion::cancel() {
    cancelled = true;
    if (PortalSignal* open = pending.data()) {
        open->withdrawn = true;
        Q_EMIT open->fired();
    }
}

void PortalSignal::closed(const QVariantMap&) {
    Q_EMIT fired();
}

QCoro::Task<PortalCast> castScreen(QDBusConnection bus, QString restore,
                                   std::shared_ptr<PortalQuestion> question) {
    if (!bus.isConnected())
        throw PlatformError(noPortal(QStringLiteral("no session bus")));
    QCoro::Task<QVariant> asked = property(bus, QString::fromLatin1("version"));
    const uint version = (co_await asked).toUInt();
    if (version == 0) throw PlatformError(noPortal(QString::fromLatin1("no screen-cast portal")));
    asked = property(bus, QString::fromLatin1("AvailableCursorModes"));
    const uint cursors = (co_await asked).toUInt();

    PortalCast cast;
    QVariantMap create;
    create.insert(QString::fromLatin1("session_handle_token"), token());
    QCoro::Task<QVariantMap> creating = request(bus, QString::fromLatin1("CreateSession"),
                                                QVariantList(), create, std::chrono::seconds(30),
                                                question);
    QVariantMap created = co_await creating;
    cast.session = created.value(QStringLiteral("session_handle")).toString();
    if (cast.session.isEmpty()) throw PlatformError(noPortal(QStringLiteral("no session")));
    const QDBusObjectPath session(cast.session);

    try {
        QVariantMap select{{QStringLiteral("types"), monitor},
                           {QStringLiteral("multiple"), false}};
        if (cursors & cursorEmbedded) select.insert(QStringLiteral("cursor_mode"), cursorEmbedded);
        if (version >= 4) {
            select.insert(QStringLiteral("persist_mode"), untilRevoked);
            if (!restore.isEmpty()) select.insert(QStringLiteral("restore_token"), restore);
        }
        QVariantList selectArgs;
        selectArgs << QVariant::fromValue(session);
        QCoro::Task<QVariantMap> selecting =
            request(bus, QString::fromLatin1("SelectSources"), selectArgs, select, userTime,
                    question, true);
        co_await selecting;
        QVariantList startArgs;
        startArgs << QVariant::fromValue(session) << QString();
        QCoro::Task<QVariantMap> starting =
            request(bus, QString::fromLatin1("Start"), startArgs, QVariantMap(), userTime,
                    question, true);
        QVariantMap started = co_await starting;
        cast.token = started.value(QStringLiteral("restore_token")).toString();

        // streams: a(ua{sv}), node id and its properties. Of several, the last is the one
        // the desktop means (as it lists a choice made again after earlier ones).
        const QDBusArgument streams =
            started.value(QStringLiteral("streams")).value<QDBusArgument>();
        bool found = false;
        streams.beginArray();
        while (!streams.atEnd()) {
            uint node = 0;
            QVariantMap props;
            streams.beginStructure();
            streams >> node >> props;
            streams.endStructure();
            found = true;
            cast.node = node;
            cast.size = QSize();
            cast.position = QPoint();
            const QDBusArgument size = props.value(QStringLiteral("size")).value<QDBusArgument>();
            if (size.currentType() == QDBusArgument::StructureType) {
                int w = 0, h = 0;
                size.beginStructure();
                size >> w >> h;
                size.endStructure();
                cast.size = QSize(w, h);
            }
            const QDBusArgument at = props.value(QStringLiteral("position")).value<QDBusArgument>();
            if (at.currentType() == QDBusArgument::StructureType) {
                int x = 0, y = 0;
                at.beginStructure();
                at >> x >> y;
                at.endStructure();
                cast.position = QPoint(x, y);
            }
        }
        streams.endArray();
        if (!found) throw ScreenRefused(QStringLiteral("No screen was chosen to share."));

        QDBusMessage open = QDBusMessage::createMethodCall(service, objectPath, castIface,
                                                           QStringLiteral("OpenPipeWireRemote"));
        open << QVariant::fromValue(session) << QVariantMap{};
        QDBusPendingCall call = bus.asyncCall(open, 30000);
        QDBusMessage reply = co_await call;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            throw PlatformError(noPortal(reply.errorMessage()));
        const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        cast.fd = Fd(fd.isValid() ? dup(fd.fileDescriptor()) : -1);
        if (!cast.fd) throw PlatformError(noPortal(QStringLiteral("no media connection")));
    } catch (...) {
        closeCast(bus, cast.session);
        throw;
    }
    co_return std::move(cast);
}

void closeCast(QDBusConnection bus, const QString& session) {
    if (session.isEmpty() || !bus.isConnected()) return;
    bus.asyncCall(
        QDBusMessage::createMethodCall(service, session, sessionIface, QStringLiteral("Close")));
}

} // namespace vantrel
