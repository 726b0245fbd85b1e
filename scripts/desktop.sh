#!/bin/bash
# Runs one desktop's parts (Debian packages) on $DISPLAY, on a session bus of its own, until
# it is ended (TERM or INT; it ends its parts too). Prints "ready" once the window manager
# has taken the screen and the desktop's own window is up; prints "cannot start: " and the
# reason, and exits 77, when a part is missing or ends early.
#   openbox  openbox
#   picom    openbox, and picom with its sample configuration (shadows, fading, inactive
#            windows at 80 %), vsync off since Xvfb has none to offer
#   xfce     xfwm4 with its compositor on, xfdesktop (the desktop window)
#   kde      kwin_x11 (compositing), plasmashell (the desktop window)
#   gnome    mutter as the X11 window and compositing manager
#   gnome-wayland   GNOME on Wayland, headless, on no X server of the caller's: mutter with
#            one virtual 1920x1080 monitor and its Xwayland, PipeWire, WirePlumber,
#            xdg-desktop-portal-gnome (the screen-cast backend, whose "Screen Share" dialog
#            asks the user) and xdg-desktop-portal with GNOME's backend alone; the dialog is
#            on the accessibility bus (tests/wayland/consent.py answers it). Before "ready" it
#            prints the session's WAYLAND_DISPLAY=, DISPLAY=, XAUTHORITY=,
#            DBUS_SESSION_BUS_ADDRESS= and XDG_RUNTIME_DIR=, one a line.
# Usage: scripts/desktop.sh NAME [LOGDIR]   (the parts' output goes to LOGDIR, default a new
# folder under /tmp that is removed at the end)

name=${1:-}
logs=${2:-}
cannot() {
    echo "cannot start: $*"
    exit 77
}
[ -n "${DISPLAY:-}" ] || [ "$name" = gnome-wayland ] || cannot "no DISPLAY"

parts() {
    case "$1" in
    openbox) echo "openbox" ;;
    picom) echo "openbox picom" ;;
    xfce) echo "xfwm4 xfdesktop" ;;
    kde) echo "kwin_x11 plasmashell" ;;
    gnome) echo "mutter" ;;
    gnome-wayland) echo "mutter Xwayland pipewire wireplumber dbus-send" ;;
    *) return 1 ;;
    esac
}
need=$(parts "$name") ||
    cannot "no desktop called '$name' (openbox, picom, xfce, kde, gnome, gnome-wayland)"
for p in $need xprop xdotool dbus-run-session; do
    command -v "$p" >/dev/null 2>&1 || cannot "$p is not installed"
done
if [ "$name" = gnome-wayland ]; then
    for p in xdg-desktop-portal xdg-desktop-portal-gnome at-spi-bus-launcher; do
        [ -x "/usr/libexec/$p" ] || cannot "$p is not installed"
    done
    [ -f /usr/share/xdg-desktop-portal/portals/gnome.portal ] ||
        cannot "xdg-desktop-portal-gnome's portal description is missing"
fi

# On a bus of its own: the desktops start services by name (settings, accessibility).
if [ -z "${VANTREL_DESKTOP_BUS:-}" ]; then
    export VANTREL_DESKTOP_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

own_logs=""
if [ -z "$logs" ]; then
    logs=$(mktemp -d /tmp/vantrel-desktop.XXXXXX)
    own_logs=$logs
fi
home="$logs/home"
mkdir -p "$home/.config"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share"
# Nobody hears them.
export NO_AT_BRIDGE=1 GTK_A11Y=none QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0

mkdir -p "$logs/run" && chmod 700 "$logs/run"
export XDG_RUNTIME_DIR="$logs/run"

pids=()
unwatched=() # parts that may end and be started again by the bus
finish() { # exit status
    local p
    for p in "${pids[@]}" "${unwatched[@]}"; do kill "$p" 2>/dev/null; done
    sleep 0.3
    for p in "${pids[@]}" "${unwatched[@]}"; do kill -9 "$p" 2>/dev/null; done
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
# Waits up to 30 s (a busy machine starts a desktop slowly) for a shell condition.
until_() {
    local i
    for i in $(seq 1 300); do
        eval "$1" && return 0
        alive || return 1
        sleep 0.1
    done
    return 1
}
managed() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
desktop_window() { # a mapped window of type DESKTOP
    local w
    for w in $(xdotool search --onlyvisible --class "$1" 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DESKTOP &&
            return 0
    done
    return 1
}
gone() {
    if alive; then
        echo "cannot start: $1 did not come up within 30 s; its last words:"
    else
        echo "cannot start: $1 ended early; its last words:"
    fi
    tail -n 5 "$logs/$1.log" | sed 's/^/  /'
    finish 77
}
owned() { # a name on the session bus
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

case "$name" in
openbox)
    start openbox openbox --sm-disable
    until_ managed || gone openbox
    ;;
picom)
    start openbox openbox --sm-disable
    until_ managed || gone openbox
    conf=/usr/share/doc/picom/examples/picom.sample.conf
    [ -f "$conf" ] || cannot "picom's sample configuration is missing"
    sed 's/^vsync *= *true;/vsync = false;/' "$conf" >"$logs/picom.conf"
    start picom picom --config "$logs/picom.conf"
    sleep 1
    alive || gone picom
    ;;
xfce)
    # Four workspaces, the compositor on (xfwm4's own defaults), no session manager.
    start xfwm4 xfwm4 --compositor=on --sm-client-disable
    until_ managed || gone xfwm4
    start xfdesktop xfdesktop --sm-client-disable
    until_ "desktop_window xfdesktop" || gone xfdesktop
    ;;
kde)
    start kwin_x11 kwin_x11 --replace
    until_ managed || gone kwin_x11
    start plasmashell plasmashell --no-respawn
    until_ "desktop_window plasmashell" || gone plasmashell
    ;;
gnome)
    start mutter mutter --x11 --replace --sm-disable
    until_ managed || gone mutter
    ;;
gnome-wayland)
    # Heard on the accessibility bus; its words as consent.py looks for them.
    unset DISPLAY NO_AT_BRIDGE GTK_A11Y LANGUAGE LC_ALL
    export LANG=C.UTF-8 XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
    # The portal picks its backends from the folder it is given (this version reads no
    # portals.conf; later ones read the file): GNOME's alone, whatever else is installed.
    mkdir -p "$logs/portals" "$XDG_CONFIG_HOME/xdg-desktop-portal"
    cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$logs/portals/"
    export XDG_DESKTOP_PORTAL_DIR="$logs/portals"
    printf '[preferred]\ndefault=gnome\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/gnome-portals.conf"
    # mutter runs the command after "--" once its displays are up, with DISPLAY set.
    start mutter mutter --headless --wayland --virtual-monitor 1920x1080 --wayland-display=wayland-0 \
        -- sh -c 'printf "%s\n%s\n" "$DISPLAY" "$XAUTHORITY" >"$XDG_RUNTIME_DIR/xdisplay.part" &&
                  mv "$XDG_RUNTIME_DIR/xdisplay.part" "$XDG_RUNTIME_DIR/xdisplay" && exec sleep infinity'
    until_ '[ -S "$XDG_RUNTIME_DIR/wayland-0" ] && [ -s "$XDG_RUNTIME_DIR/xdisplay" ]' || gone mutter
    export WAYLAND_DISPLAY=wayland-0 DISPLAY XAUTHORITY
    DISPLAY=$(sed -n 1p "$XDG_RUNTIME_DIR/xdisplay")
    XAUTHORITY=$(sed -n 2p "$XDG_RUNTIME_DIR/xdisplay")
    # What the bus starts by itself (the accessibility bus, the backend again) sees the session.
    dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_DESKTOP_PORTAL_DIR LANG >/dev/null 2>&1
    start pipewire pipewire
    until_ '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' || gone pipewire
    start wireplumber wireplumber
    # The backend before the portal. Unwatched: this version crashes when a request is
    # withdrawn while its dialog is up, and the bus starts it again on the next one.
    /usr/libexec/xdg-desktop-portal-gnome --verbose >"$logs/xdg-desktop-portal-gnome.log" 2>&1 &
    unwatched+=($!)
    until_ 'owned org.freedesktop.impl.portal.desktop.gnome' || gone xdg-desktop-portal-gnome
    start xdg-desktop-portal /usr/libexec/xdg-desktop-portal --verbose
    until_ 'owned org.freedesktop.portal.Desktop' || gone xdg-desktop-portal
    # mutter's own screen-cast service, which the backend drives.
    until_ 'owned org.gnome.Mutter.ScreenCast' || gone mutter
    for v in WAYLAND_DISPLAY DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR; do
        echo "$v=${!v}"
    done
    ;;
esac
echo ready
while alive; do sleep 0.5; done
echo "ended: a part of the desktop ended"
finish 1
