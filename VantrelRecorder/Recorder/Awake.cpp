/*
 * Turns the desktop's screen-saver inhibition on and off over the session bus through one
 * Inhibition state shared by the returned function. Turning on sends Inhibit asynchronously unless
 * a cookie is already held or a request is pending. The reply stores the cookie, and if the wish
 * was withdrawn meanwhile, it hands the cookie back at once. Turning off sends UnInhibit with the
 * cookie and forgets it; the reply handler holds the state through a shared pointer, so a late
 * answer still lands on live state.
 */
#include "Awake.h"

#include "base/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <memory>
#include <optional>

namespace vantrel {

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");

// The cookie of a granted inhibition; an answer that arrives after the wish changed is
// given back at once.
struct Inhibition {
    QString reason;
    bool wanted = false;
    bool asking = false;
    std::optional<uint> cookie;

    void release() {
        if (!cookie || !sessionBusPresent()) return;
        auto msg =
            QDBusMessage::createMethodCall(service, path, service, QStringLiteral("UnInhibit"));
        msg << *cookie;
        // The cookie is forgotten before the call goes out, so a repeated off sends nothing.
        cookie.reset();
        QDBusConnection::sessionBus().asyncCall(msg);
    }

    void ask(const std::shared_ptr<Inhibition>& self) {
        // Without a session bus there is nobody to ask; asking Qt would start a bus.
        if (!sessionBusPresent()) return;
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        auto msg =
            QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Inhibit"));
        msg << QStringLiteral("Vantrel Recorder") << reason;
        // While asking is set, the returned function sends no second Inhibit; the reply handler
        // clears it even when the call failed.
        asking = true;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [self, watcher](QDBusPendingCallWatcher*) {
                             watcher->deleteLater();
                             self->asking = false;
                             QDBusPendingReply<uint> reply = *watcher;
                             if (reply.isError()) return;
                             self->cookie = reply.value();
                             // If off came while the request was out, release() had no cookie to
                             // give back yet, so the fresh cookie is returned here.
                             if (!self->wanted) self->release();
                         });
    }
};

} // namespace

std::function<void(bool on)> screenSaverInhibitor(const QString& reason) {
    auto state = std::make_shared<Inhibition>();
    state->reason = reason;
    return [state](bool on) {
        state->wanted = on;
        if (on) {
            if (!state->cookie && !state->asking) state->ask(state);
        } else {
            state->release();
        }
    };
}

} // namespace vantrel
