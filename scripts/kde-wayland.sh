#!/bin/bash
# Runs KDE Plasma's Wayland parts headless (Debian packages) until it is ended (TERM or INT;
# it ends its parts too): kwin_wayland on a virtual 1920x1080 screen with Xwayland,
# PipeWire, WirePlumber, the accessibility bus, xdg-desktop-portal-kde as the screen-cast
# backend and xdg-desktop-portal, on a session bus of their own, as an unprivileged user
# (like the sway session of scripts/services.sh, so it needs root to start).
# HANDS, when given, is a program that may use kwin's fake input (a person's finger,
# pointer and keys in tests): it is copied into the session's folder and named in a desktop
# file there, as kwin hands that protocol only to programs a desktop file names. FRAMES, when
# given, is tests/wayland/kwin-frames.cpp built: kwin 5.27's virtual screen never reports a
# finished frame, so its screen casts stream no pictures; preloaded into kwin 5.27, it
# reports them.
# Prints the session's variables (user=, runtime=, display=, bus=, x=, hands=, frames=,
# logs=) and then "ready"; prints "cannot start: " and the reason, and exits 77, when a part
# is missing or ends early.
# Usage: scripts/kde-wayland.sh [HANDS [FRAMES]]

hands=${1:-}
frames=${2:-}
uid=65534
dir=""
cannot() {
    echo "cannot start: $*"
    [ -n "$dir" ] && rm -rf "$dir"
    exit 77
}
portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
[ -x "$portal_kde" ] || portal_kde=$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde 2>/dev/null | head -n1)
[ -n "$portal_kde" ] && [ -x "$portal_kde" ] || cannot "xdg-desktop-portal-kde is not installed"
[ -x /usr/libexec/xdg-desktop-portal ] || cannot "xdg-desktop-portal is not installed"
for p in kwin_wayland Xwayland pipewire wireplumber dbus-run-session dbus-send setpriv; do
    command -v "$p" >/dev/null 2>&1 || cannot "$p is not installed"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || cannot "at-spi2-core is not installed"
# The dialog's QML: without these the portal answers every request with a failure.
for m in QtQuick.2 QtQuick/Controls.2 org/kde/kirigami.2 org/kde/pipewire org/kde/taskmanager \
    org/kde/plasma/workspace/dialogs; do
    ls -d /usr/lib/*/qt5/qml/$m >/dev/null 2>&1 || cannot "the QML module ${m//\//.} is not installed"
done
ls /usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    cannot "qtwayland5 is not installed"
[ "$(id -u)" -eq 0 ] || cannot "starting it as another user needs root"

dir=$(mktemp -d /tmp/vantrel-kde-wayland.XXXXXX) || cannot "no temporary folder"
chmod 755 "$dir"
mkdir -p "$dir/run" "$dir/home/.local/share/applications"
pgid=""
finish() { # exit status
    if [ -n "$pgid" ]; then
        kill -TERM -- "-$pgid" 2>/dev/null
        sleep 0.3
        kill -KILL -- "-$pgid" 2>/dev/null
    fi
    # The document portal's mount outlives its program.
    umount -l "$dir/run/doc" 2>/dev/null
    rm -rf "$dir"
    exit "${1:-0}"
}
trap 'finish 0' TERM INT HUP

# kwin_wayland carries a file capability (cap_sys_resource) that this container's bounding
# set lacks, so the kernel refuses to run it at all; a copy without it runs.
cp /usr/bin/kwin_wayland "$dir/kwin_wayland" && chmod 755 "$dir/kwin_wayland" ||
    cannot "kwin_wayland could not be copied"
if [ -n "$hands" ]; then
    [ -x "$hands" ] || cannot "no program $hands"
    cp "$hands" "$dir/hands" && chmod 755 "$dir/hands"
    cat >"$dir/home/.local/share/applications/vantrel-hands.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=A person's hands in tests
Exec=$dir/hands
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
DESKTOP
fi
preload=""
if [ -n "$frames" ]; then
    case "$(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null)" in
    *:5.27.*)
        cp "$frames" "$dir/kwin-frames.so" && chmod 755 "$dir/kwin-frames.so" ||
            cannot "no library $frames"
        preload="$dir/kwin-frames.so"
        ;;
    esac
fi
chown -R "$uid:$uid" "$dir/run" "$dir/home"
chmod 700 "$dir/run"

# Runs inside dbus-run-session as the user: kwin (which starts Xwayland and says its
# display), the media server, the screen-cast backend (before the portal, or D-Bus starts
# one with the wrong environment), then the portal; writes the session's address once the
# portal answers.
cat >"$dir/session.sh" <<'SESSION'
run=$XDG_RUNTIME_DIR
wait_for() { # condition, what
    i=0
    until eval "$1"; do
        i=$((i + 1)); [ $i -gt 600 ] && { echo "$2 did not come up" >"$run/failed"; exit 1; }
        sleep 0.05
    done
}
LD_PRELOAD=$3 "$1" --virtual --width 1920 --height 1080 --xwayland --socket wayland-0 --no-lockscreen \
    --no-global-shortcuts --no-kactivities "sh -c 'echo \$DISPLAY >$run/xdisplay'" \
    >"$run/kwin.log" 2>&1 &
kwin=$!
wait_for '[ -S "$run/wayland-0" ] && [ -s "$run/xdisplay" ]' kwin_wayland
export WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland
# Whatever the bus starts by itself sees the session too.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON >/dev/null 2>&1
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
pipewire >"$run/pipewire.log" 2>&1 &
wait_for '[ -S "$run/pipewire-0" ]' pipewire
wireplumber >"$run/wireplumber.log" 2>&1 &
"$2" >"$run/portal-kde.log" 2>&1 &
wait_for 'owned org.freedesktop.impl.portal.desktop.kde' xdg-desktop-portal-kde
/usr/libexec/xdg-desktop-portal -r >"$run/portal.log" 2>&1 &
wait_for 'owned org.freedesktop.portal.Desktop' xdg-desktop-portal
{
    echo "bus=$DBUS_SESSION_BUS_ADDRESS"
    echo "x=$(cat "$run/xdisplay")"
} >"$run/session.env.part"
mv "$run/session.env.part" "$run/session.env"
# The session is over when kwin is.
wait $kwin
SESSION
chmod 644 "$dir/session.sh"

# The accessibility bus on, as for a person with a screen reader: the dialog's buttons are
# pressed through it.
setsid setpriv --reuid=$uid --regid=$uid --clear-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- sh "$dir/session.sh" "$dir/kwin_wayland" "$portal_kde" "$preload" \
    >"$dir/session.log" 2>&1 </dev/null &
pgid=$!
for i in $(seq 1 900); do
    [ -s "$dir/run/session.env" ] && break
    kill -0 "$pgid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$dir/run/session.env" ]; then
    echo "cannot start: $(cat "$dir/run/failed" 2>/dev/null || echo "the session ended early");" \
        "its last words:"
    tail -n 5 "$dir/session.log" "$dir"/run/*.log 2>/dev/null | sed 's/^/  /'
    finish 77
fi
echo "user=$uid"
echo "runtime=$dir/run"
echo "display=wayland-0"
sed -n 's/^bus=/bus=/p; s/^x=/x=/p' "$dir/run/session.env"
[ -n "$hands" ] && echo "hands=$dir/hands"
[ -n "$preload" ] && echo "frames=$preload"
echo "logs=$dir/run"
echo ready
while kill -0 "$pgid" 2>/dev/null; do sleep 0.5 & wait $!; done
echo "ended: a part of the desktop ended"
finish 1
