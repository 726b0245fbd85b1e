#pragma once

#include "base/Fd.h"
#include "base/Problem.h"

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

// Whether this process runs in a Wayland session, where only the desktop's screen-cast
// portal can record the screen (an X11 grab through Xwayland sees black).
bool waylandSession();

// The user (or the desktop on the user's behalf) said no to sharing the screen.
class ScreenRefused : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The portal answered "other" (2): a failing backend, a dialog closed by the desktop. Worth
// one more try before the user hears of it.
class PortalFailed : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// One stream of a granted cast as the portal lists it; each property only when the portal
// told it in the expected form.
struct PortalStream {
    uint32_t node = 0;
    std::optional<QPoint> position; // of the shared monitor, in the desktop's coordinates
    std::optional<QSize> size;      // the same, never empty
    std::optional<uint> sourceType; // 1 monitor, 2 window, 4 virtual
};

// The stream to record of Start's `streams` (a(ua{sv}), as plainDBus gives it): the last
// well-formed one, as the desktop lists a choice made again after the earlier ones; nothing
// when there is none.
std::optional<PortalStream> chosenStream(const QVariant& streams);

// A D-Bus value as plain Qt values: structures and arrays become QVariantList, dictionaries
// QVariantMap, variants are unwrapped; anything else is kept as it is.
QVariant plainDBus(const QVariant& value);

// A screen cast the portal granted: a PipeWire remote and the stream to read.
struct PortalCast {
    Fd fd; // PipeWire remote
    PortalStream stream;
    QString session;  // the portal session's object path
    QString token;    // restore token for the next cast; "" when the portal gave none
};

class PortalSignal;

// The user's side of one cast's questions (main thread only): told when the desktop has
// kept a question open for a moment (its dialog is up), and able to withdraw it.
struct PortalQuestion {
    // true once a question waited a second; false when it is answered or withdrawn.
    std::function<void(bool asking)> asking;
    // Withdraws the open question (and any later one): castScreen throws StartCancelled.
    void cancel();
    bool cancelled = false;
    QPointer<PortalSignal> pending; // the open question's answer
};

// Asks org.freedesktop.portal.ScreenCast for one monitor with the pointer drawn in,
// remembered until revoked: CreateSession, SelectSources (with `token` when not ""),
// Start, OpenPipeWireRemote. Throws ScreenRefused when the user declines or cancels, and
// PlatformError when there is no portal or it fails; StartCancelled when `question` is
// cancelled.
QCoro::Task<PortalCast> castScreen(QDBusConnection bus, QString token,
                                   std::shared_ptr<PortalQuestion> question = nullptr);

// Ends a portal session (no answer awaited; failures ignored).
void closeCast(QDBusConnection bus, const QString& session);

// Receives one portal signal and says so (Request.Response, Session.Closed).
class PortalSignal : public QObject {
    Q_OBJECT
public:
    uint code = 2;
    QVariantMap results;
    bool withdrawn = false; // the user gave the question up on our side
public Q_SLOTS:
    void response(uint code, const QVariantMap& results);
    void closed(const QVariantMap& details);
Q_SIGNALS:
    void fired();
};

} // namespace vantrel
