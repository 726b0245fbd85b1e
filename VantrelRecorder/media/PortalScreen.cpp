/*
 * Negotiates a screen cast with the desktop's ScreenCast portal over the session bus. The result
 * is the session handle, the chosen stream's node and properties, a restore token and a PipeWire
 * descriptor. castScreen reads the portal version and cursor modes, then runs CreateSession,
 * SelectSources and Start through request(), which subscribes to each Request's Response signal
 * before calling the method and then waits with a timeout. Last comes OpenPipeWireRemote, for the
 * descriptor. A PortalQuestion shared with the caller lets cancel() end the wait on the pending
 * request. Once a session exists, any failure closes it before rethrowing. plainDBus and
 * chosenStream unwrap and check the Start results.
 */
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
#include <limits>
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

// The pid plus an atomic counter gives each request and session a distinct token of the form
// vantrel<pid>_<n>, even when tokens are made on several threads.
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
    // A question cancelled earlier stops here, before the portal is contacted.
    if (question && question->cancelled)
        throw StartCancelled(QStringLiteral("Sharing the screen was given up."));
    const QString handle = token();
    options.insert(QStringLiteral("handle_token"), handle);
    // The Request object's path is predictable: take the unique bus name without its leading ':'
    // and replace dots with underscores, so ":1.42" becomes "1_42". Append the handle token. This
    // lets the code subscribe before the call.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + handle;

    // `answer` is connected before the call goes out, so a Response arriving just after the reply
    // is not lost. `pending` lets cancel() fire it.
    auto answer = std::make_unique<PortalSignal>();
    if (question) question->pending = answer.get();
    bus.connect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                SLOT(response(uint, QVariantMap)));
    QDBusMessage m = QDBusMessage::createMethodCall(service, objectPath, castIface, method);
    args << options;
    m.setArguments(args);
    // 30 s covers only the method call. The Response is waited for separately, for up to `wait`.
    QDBusPendingCall call = bus.asyncCall(m, 30000);
    QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                       SLOT(response(uint, QVariantMap)));
        throw PlatformError(noPortal(reply.errorMessage()));
    }
    // Set only when the desktop may ask the user and the owner listens. If no answer has come
    // after dialogUp, the timer reports asking(true), and `shown` makes sure asking(false)
    // follows. The lambda holds `shown` by reference; the timer is destroyed before that variable
    // is.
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
    // The timed wait yields false when `wait` runs out without the signal firing.
    if (!fired) fired = static_cast<bool>(co_await qCoro(answer.get(), &PortalSignal::fired, wait));
    hint.reset();
    if (question) {
        question->pending.clear();
        if (shown) question->asking(false);
    }
    bus.disconnect(service, path, requestIface, QStringLiteral("Response"), answer.get(),
                   SLOT(response(uint, QVariantMap)));
    // A withdrawn request is closed as well, so that any dialog it raised goes away, before
    // StartCancelled is thrown.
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
    // Portal Response codes: 0 means success, 1 means the user declined, and anything else is a
    // failure.
    if (answer->code == 0) co_return answer->results;
    if (answer->code == 1)
        throw ScreenRefused(QStringLiteral("Sharing the screen was declined."));
    throw PortalFailed(QStringLiteral("The desktop's screen sharing failed (%1 ended with an error).")
                           .arg(method));
}

// A whole number of D-Bus's integer types within int's range; D-Bus never sends numbers
// as text or doubles for these properties.
std::optional<qint64> integer(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return v.toLongLong();
    case QMetaType::ULongLong:
        if (v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(v.toULongLong());
    default:
        return std::nullopt;
    }
}

// (ii) as two ints.
std::optional<std::pair<int, int>> pair(const QVariant& v) {
    if (v.metaType().id() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList l = v.toList();
    if (l.size() != 2) return std::nullopt;
    const auto a = integer(l[0]), b = integer(l[1]);
    constexpr qint64 lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    if (!a || !b || *a < lo || *a > hi || *b < lo || *b > hi) return std::nullopt;
    return std::pair(static_cast<int>(*a), static_cast<int>(*b));
}

} // namespace

// Recursively turns QDBusVariant and QDBusArgument values into plain QVariantList and QVariantMap
// values, so that chosenStream can check metatypes. Structures and arrays both become lists, map
// keys become strings, and unknown argument types give an invalid variant.
QVariant plainDBus(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plainDBus(value.value<QDBusVariant>().variant());
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()) return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::StructureType:
    case QDBusArgument::ArrayType: {
        const bool structure = arg.currentType() == QDBusArgument::StructureType;
        QVariantList out;
        if (structure) arg.beginStructure();
        else arg.beginArray();
        while (!arg.atEnd()) out << plainDBus(arg.asVariant());
        if (structure) arg.endStructure();
        else arg.endArray();
        return out;
    }
    case QDBusArgument::MapType: {
        QVariantMap out;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QVariant key = plainDBus(arg.asVariant());
            const QVariant entry = plainDBus(arg.asVariant());
            arg.endMapEntry();
            out.insert(key.toString(), entry);
        }
        arg.endMap();
        return out;
    }
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return plainDBus(arg.asVariant());
    default:
        return {};
    }
}

// Expects a list of [node, properties] entries. Malformed entries and nodes outside uint32 are
// skipped, and the last valid entry wins. Position, size and source type are set only when well
// formed; size also needs both sides positive.
std::optional<PortalStream> chosenStream(const QVariant& streams) {
    if (streams.metaType().id() != QMetaType::QVariantList) return std::nullopt;
    std::optional<PortalStream> chosen;
    for (const QVariant& entry : streams.toList()) {
        if (entry.metaType().id() != QMetaType::QVariantList) continue;
        const QVariantList fields = entry.toList();
        if (fields.size() != 2 || fields[1].metaType().id() != QMetaType::QVariantMap) continue;
        const auto node = integer(fields[0]);
        if (!node || *node < 0 || *node > std::numeric_limits<uint32_t>::max()) continue;
        const QVariantMap props = fields[1].toMap();
        PortalStream s;
        s.node = static_cast<uint32_t>(*node);
        if (const auto at = pair(props.value(QStringLiteral("position"))))
            s.position = QPoint(at->first, at->second);
        if (const auto wh = pair(props.value(QStringLiteral("size"))); wh && wh->first > 0 && wh->second > 0)
            s.size = QSize(wh->first, wh->second);
        if (const auto type = integer(props.value(QStringLiteral("source_type")));
            type && *type >= 0 && *type <= std::numeric_limits<uint>::max())
            s.sourceType = static_cast<uint>(*type);
        chosen = s;
    }
    return chosen;
}

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

// Code and results are stored before the signal is emitted, so the waiting coroutine reads them
// once it resumes.
void PortalSignal::response(uint c, const QVariantMap& r) {
    code = c;
    results = r;
    Q_EMIT fired();
}

// `cancelled` stops any later request() at its start. A request already waiting is marked
// withdrawn and fired, so its wait ends at once and it throws StartCancelled.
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

// A portal version of 0 means no screen-cast interface. The embedded cursor is asked for only when
// the portal offers it, and persistence and a restore token only from version 4. An empty
// `restore` makes the desktop choose afresh.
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
        // Start takes the session and a parent window id; an empty string gives no parent window.
        startArgs << QVariant::fromValue(session) << QString();
        QCoro::Task<QVariantMap> starting =
            request(bus, QString::fromLatin1("Start"), startArgs, QVariantMap(), userTime,
                    question, true);
        QVariantMap started = co_await starting;
        // The new restore token for the next cast, or empty when the portal gave none.
        cast.token = started.value(QStringLiteral("restore_token")).toString();

        const std::optional<PortalStream> stream =
            chosenStream(plainDBus(started.value(QStringLiteral("streams"))));
        if (!stream) throw ScreenRefused(QStringLiteral("No screen was chosen to share."));
        cast.stream = *stream;

        QDBusMessage open = QDBusMessage::createMethodCall(service, objectPath, castIface,
                                                           QStringLiteral("OpenPipeWireRemote"));
        open << QVariant::fromValue(session) << QVariantMap{};
        QDBusPendingCall call = bus.asyncCall(open, 30000);
        QDBusMessage reply = co_await call;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            throw PlatformError(noPortal(reply.errorMessage()));
        // The QDBusUnixFileDescriptor closes its own descriptor when it is destroyed, so cast.fd
        // keeps a dup of it.
        const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        cast.fd = Fd(fd.isValid() ? dup(fd.fileDescriptor()) : -1);
        if (!cast.fd) throw PlatformError(noPortal(QStringLiteral("no media connection")));
    } catch (...) {
        closeCast(bus, cast.session);
        throw;
    }
    co_return std::move(cast);
}

// The close is sent without waiting for a reply. Nothing is sent for an empty session or a
// disconnected bus.
void closeCast(QDBusConnection bus, const QString& session) {
    if (session.isEmpty() || !bus.isConnected()) return;
    bus.asyncCall(
        QDBusMessage::createMethodCall(service, session, sessionIface, QStringLiteral("Close")));
}

} // namespace vantrel
