#pragma once

namespace vantrel {

// Whether the user's session bus can be reached without starting one: an address in
// DBUS_SESSION_BUS_ADDRESS, or the bus socket in $XDG_RUNTIME_DIR. Asking Qt for the
// session bus without one starts dbus-launch, a program that is not ours.
bool sessionBusPresent();

// Without a session bus, points DBUS_SESSION_BUS_ADDRESS at nothing, so that every later
// request for the bus in this process (and its children) fails at once instead of
// starting a bus. Call before the application object exists.
void withoutBusLaunch();

} // namespace vantrel
