#!/bin/bash
# Runs a headless GNOME session on Wayland (Debian packages) on a session bus of its own,
# until it is ended (TERM or INT; it ends its parts too):
#   mutter     headless Wayland compositor with one virtual 1920x1080 monitor, and its Xwayland
#   pipewire, wireplumber
#   xdg-desktop-portal-gnome   the screen-cast backend, whose "Screen Share" dialog asks the user
#   xdg-desktop-portal         with only the GNOME backend to choose from
# The dialog is on the accessibility bus (at-spi2-core, started by the bus on demand), so a
# test can answer it as a person would (tests/wayland/consent.py).
# Once every part answers it prints, one a line,
#   WAYLAND_DISPLAY=…  DISPLAY=…  XAUTHORITY=…  DBUS_SESSION_BUS_ADDRESS=…  XDG_RUNTIME_DIR=…
# and then "ready"; it prints "cannot start: " and the reason, and exits 77, when a part is
# missing or ends early. Runs as whoever starts it.
# Usage: scripts/gnome-wayland.sh [LOGDIR]   (the parts' output goes to LOGDIR, default a new
# folder under /tmp that is removed at the end)

logs=${1:-}
cannot() {
    echo "cannot start: $*"
    exit 77
}
for p in mutter pipewire wireplumber dbus-run-session dbus-send Xwayland; do
    command -v "$p" >/dev/null 2>&1 || cannot "$p is not installed"
done
for p in xdg-desktop-portal xdg-desktop-portal-gnome at-spi-bus-launcher; do
    [ -x "/usr/libexec/$p" ] || cannot "$p is not installed"
done
[ -f /usr/share/xdg-desktop-portal/portals/gnome.portal ] ||
    cannot "xdg-desktop-portal-gnome's portal description is missing"

if [ -z "${VANTREL_GNOME_BUS:-}" ]; then
    export VANTREL_GNOME_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

own_logs=""
if [ -z "$logs" ]; then
    logs=$(mktemp -d /tmp/vantrel-gnome.XXXXXX)
    own_logs=$logs
fi
mkdir -p "$logs/home/.config/xdg-desktop-portal" "$logs/portals" "$logs/run"
chmod 700 "$logs/run"
export HOME="$logs/home" XDG_CONFIG_HOME="$logs/home/.config" XDG_CACHE_HOME="$logs/home/.cache" \
    XDG_DATA_HOME="$logs/home/.local/share" XDG_RUNTIME_DIR="$logs/run"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
unset DISPLAY WAYLAND_DISPLAY NO_AT_BRIDGE GTK_A11Y LANGUAGE LC_ALL
# The dialog's words as tests/wayland/consent.py looks for them.
export LANG=C.UTF-8
# The portal picks its backends from the folder it is given (this version reads no
# portals.conf): only GNOME's, whatever else is installed. Later versions read the file.
cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$logs/portals/"
export XDG_DESKTOP_PORTAL_DIR="$logs/portals"
printf '[preferred]\ndefault=gnome\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/gnome-portals.conf"

pids=()
backend=""
finish() { # exit status
    local p
    for p in "${pids[@]}" $backend; do kill "$p" 2>/dev/null; done
    sleep 0.3
    for p in "${pids[@]}" $backend; do kill -9 "$p" 2>/dev/null; done
    [ -n "$own_logs" ] && rm -rf "$own_logs"
    exit "${1:-0}"
}
trap finish TERM INT HUP

start() { # name, command...
    local log="$logs/$1.log"
    shift
    "$@" >"$log" 2>&1 &
    pids+=($!)
}
alive() {
    local p
    for p in "${pids[@]}"; do
        kill -0 "$p" 2>/dev/null || return 1
    done
}
# Waits up to 60 s (a busy machine starts a desktop slowly) for a shell condition.
until_() {
    local i
    for i in $(seq 1 600); do
        eval "$1" && return 0
        alive || return 1
        sleep 0.1
    done
    return 1
}
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
gone() {
    echo "cannot start: $1 did not come up; its last words:"
    tail -n 5 "$logs/$1.log" | sed 's/^/  /'
    finish 77
}

# mutter runs the command after "--" once its Wayland and X displays are up, with DISPLAY set.
start mutter mutter --headless --wayland --virtual-monitor 1920x1080 --wayland-display=wayland-0 \
    -- sh -c 'printf "%s\n%s\n" "$DISPLAY" "$XAUTHORITY" >"$XDG_RUNTIME_DIR/xdisplay.part" &&
              mv "$XDG_RUNTIME_DIR/xdisplay.part" "$XDG_RUNTIME_DIR/xdisplay" && exec sleep infinity'
until_ '[ -S "$XDG_RUNTIME_DIR/wayland-0" ] && [ -s "$XDG_RUNTIME_DIR/xdisplay" ]' || gone mutter
export WAYLAND_DISPLAY=wayland-0 DISPLAY XAUTHORITY
DISPLAY=$(sed -n 1p "$XDG_RUNTIME_DIR/xdisplay")
XAUTHORITY=$(sed -n 2p "$XDG_RUNTIME_DIR/xdisplay")
# Whatever the bus starts by itself (the accessibility bus, the permission store) sees the
# session too.
dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_DESKTOP_PORTAL_DIR >/dev/null 2>&1

start pipewire pipewire
until_ '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' || gone pipewire
start wireplumber wireplumber
# The backend before the portal. Not watched: this version ends when a request is closed
# while its dialog is up (an application withdrawing its question), and the bus starts it
# again on the next request, as on a GNOME desktop.
/usr/libexec/xdg-desktop-portal-gnome --verbose >"$logs/xdg-desktop-portal-gnome.log" 2>&1 &
backend=$!
until_ 'owned org.freedesktop.impl.portal.desktop.gnome' || gone xdg-desktop-portal-gnome
start xdg-desktop-portal /usr/libexec/xdg-desktop-portal --verbose
until_ 'owned org.freedesktop.portal.Desktop' || gone xdg-desktop-portal
# mutter's own screen-cast service, which the backend drives.
until_ 'owned org.gnome.Mutter.ScreenCast' || gone mutter

echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
echo "DISPLAY=$DISPLAY"
echo "XAUTHORITY=$XAUTHORITY"
echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
echo "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
echo ready
while alive; do sleep 0.5; done
echo "ended: a part of the desktop ended"
finish 1
