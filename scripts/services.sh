# Sourced by ./test and ./run: starts the real parts the programs and tests talk to, each
# on a free display number or socket of its own, and stops them again.
#   services_start   exports DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR, VANTREL_SERVICES, and
#                    when the Wayland session comes up VANTREL_WAYLAND_* (see wayland_start)
#   services_stop    stops what services_start started

services_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

services_start() {
    VANTREL_SERVICES=$(mktemp -d /tmp/vantrel-services.XXXXXX)
    export VANTREL_SERVICES

    # X server: Xvfb picks a free display number itself and reports it.
    local fifo="$VANTREL_SERVICES/display"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" \
        >"$VANTREL_SERVICES/xvfb.log" 2>&1 &
    echo $! >"$VANTREL_SERVICES/xvfb.pid"
    local n
    if read -r -t 20 n <"$fifo"; then
        export DISPLAY=":$n"
    else
        echo "services: Xvfb did not start" >&2
        cat "$VANTREL_SERVICES/xvfb.log" >&2
    fi

    # Sound server: a private PulseAudio with a null sink whose monitor hears a 440 Hz
    # tone, so the default microphone is a real source that plays a known sound.
    export XDG_RUNTIME_DIR="$VANTREL_SERVICES/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    local sock="$XDG_RUNTIME_DIR/pulse/native"
    cat >"$VANTREL_SERVICES/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$sock auth-anonymous=1
load-module module-null-sink sink_name=vantrel_room sink_properties=device.description=Room
load-module module-sine sink=vantrel_room frequency=440
set-default-sink vantrel_room
set-default-source vantrel_room.monitor
PA
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    HOME="$VANTREL_SERVICES" pulseaudio -n -F "$VANTREL_SERVICES/pulse.pa" --daemonize=no \
        --exit-idle-time=-1 --system=false --disallow-exit --use-pid-file=no \
        --log-target=file:"$VANTREL_SERVICES/pulse.log" >/dev/null 2>&1 &
    echo $! >"$VANTREL_SERVICES/pulse.pid"
    export PULSE_SERVER="unix:$sock"
    local i
    for i in $(seq 1 100); do
        [ -S "$sock" ] && pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || {
        echo "services: PulseAudio did not start" >&2
        cat "$VANTREL_SERVICES/pulse.log" >&2 2>/dev/null
    }

    wayland_start || true
}

# A headless Wayland session for the screen-cast tests: sway (headless backend, software
# renderer) with two monitors (HEADLESS-1 1920x1080 at 0,0 and HEADLESS-2 1280x720 at
# 1920,0), PipeWire, WirePlumber, xdg-desktop-portal-wlr and xdg-desktop-portal, on a
# private session bus. sway refuses to run as root, so the whole session runs as an
# unprivileged user, and so must the programs that talk to it. When it comes up it exports
#   VANTREL_WAYLAND_USER      the uid (and gid) to run as
#   VANTREL_WAYLAND_RUNTIME   its XDG_RUNTIME_DIR (0700, owned by that user)
#   VANTREL_WAYLAND_DISPLAY   its WAYLAND_DISPLAY
#   VANTREL_WAYLAND_BUS       its DBUS_SESSION_BUS_ADDRESS
#   VANTREL_WAYLAND_X         the DISPLAY of its Xwayland
#   VANTREL_WAYLAND_SWAYSOCK  sway's IPC socket (for swaymsg)
#   VANTREL_WAYLAND_CHOICE    a file naming the output the desktop's chooser picks when a
#                             cast is asked for, as a person would in its dialog (written by
#                             the tests; HEADLESS-1 when it is missing)
# and otherwise nothing (the tests that need it then skip, saying why). It never makes the
# other services fail.
wayland_start() {
    local uid=65534 p
    for p in sway pipewire wireplumber xdg-desktop-portal-wlr dbus-run-session dbus-send setpriv; do
        command -v "$p" >/dev/null 2>&1 || [ -x "/usr/libexec/$p" ] || {
            echo "services: no Wayland session ($p is missing)" >&2
            return 0
        }
    done
    [ -x /usr/libexec/xdg-desktop-portal ] || {
        echo "services: no Wayland session (xdg-desktop-portal is missing)" >&2
        return 0
    }
    [ "$(id -u)" -eq 0 ] || {
        echo "services: no Wayland session (starting it as another user needs root)" >&2
        return 0
    }
    # An X server killed outright leaves its socket behind without its lock file; sway's
    # Xwayland runs as another user, cannot clear such files in the sticky folder and gives
    # up after a few display numbers. A socket with no lock file belongs to no server.
    local sock
    for sock in /tmp/.X11-unix/X*; do
        [ -S "$sock" ] && [ ! -e "/tmp/.X${sock##*/X}-lock" ] && rm -f "$sock"
    done
    local dir
    dir=$(mktemp -d /tmp/vantrel-wayland.XXXXXX) || return 0
    echo "$dir" >"$VANTREL_SERVICES/wayland.dir"
    chmod 755 "$dir"
    mkdir -p "$dir/run" "$dir/home/.config/xdg-desktop-portal-wlr" "$dir/portals"
    # The portal falls back on any installed backend for what sway's does not offer (GNOME's,
    # KDE's: each started on the session's display): it is given sway's alone.
    cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$dir/portals/" 2>/dev/null || {
        echo "services: no Wayland session (xdg-desktop-portal-wlr's portal description is missing)" >&2
        rm -rf "$dir"
        return 0
    }
    chown -R "$uid:$uid" "$dir/run" "$dir/home"
    chmod 700 "$dir/run"

    # The backend's 0.7 releases refuse every cast without a GPU; a small preloaded
    # library (tests/wayland/shim.c) gets them past it. Built by CMake, else here.
    local version shim=""
    version=$(dpkg-query -W -f='${Version}' xdg-desktop-portal-wlr 2>/dev/null || true)
    case "$version" in
    0.7.*)
        shim="$dir/wlr-shim.so"
        # The newest of the builds' copies: an older build's would bring its older shim.
        local built
        built=$(ls -t "$services_top"/build*/tests/wayland/libvantrel-wlr-shim.so 2>/dev/null | head -n1)
        if [ -n "$built" ]; then
            cp "$built" "$shim"
        elif ! cc -shared -fPIC -O2 -o "$shim" "$services_top/tests/wayland/shim.c" -ldl -lpthread \
            2>"$dir/shim.log"; then
            echo "services: no Wayland session (the backend's shim did not build)" >&2
            cat "$dir/shim.log" >&2
            return 0
        fi
        chmod 755 "$shim"
        ;;
    esac

    cat >"$dir/sway.conf" <<SWAY
output HEADLESS-1 resolution 1920x1080 position 0 0
output HEADLESS-2 resolution 1280x720 position 1920 0
default_border none
default_floating_border none
xwayland enable
exec sh -c 'echo "\$DISPLAY" >$dir/run/xdisplay'
SWAY
    # The person at the desktop's dialog: the output the tests name, else the first.
    cat >"$dir/choose-output" <<CHOOSE
cat "$dir/run/share-output" 2>/dev/null || echo HEADLESS-1
CHOOSE
    chmod 644 "$dir/choose-output"
    cat >"$dir/home/.config/xdg-desktop-portal-wlr/config" <<WLR
[screencast]
chooser_type=simple
chooser_cmd=sh $dir/choose-output
max_fps=30
WLR
    # Runs inside dbus-run-session as the user: sway, then the media server, then the
    # screen-cast backend (before the portal, or D-Bus starts one with the wrong
    # environment), then the portal; writes the session's address once the portal answers.
    cat >"$dir/session.sh" <<'SESSION'
run=$XDG_RUNTIME_DIR
sway -c "$1" >"$run/sway.log" 2>&1 &
i=0
until [ -S "$run/wayland-1" ] && [ -s "$run/xdisplay" ]; do
    i=$((i + 1)); [ $i -gt 200 ] && exit 1; sleep 0.05
done
export WAYLAND_DISPLAY=wayland-1
# Whatever the bus starts by itself sees the session too.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    >/dev/null 2>&1
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
pipewire >"$run/pipewire.log" 2>&1 &
i=0
until [ -S "$run/pipewire-0" ]; do
    i=$((i + 1)); [ $i -gt 200 ] && exit 1; sleep 0.05
done
wireplumber >"$run/wireplumber.log" 2>&1 &
LD_PRELOAD=$2 /usr/libexec/xdg-desktop-portal-wlr -l DEBUG >"$run/wlr.log" 2>&1 &
i=0
until owned org.freedesktop.impl.portal.desktop.wlr; do
    i=$((i + 1)); [ $i -gt 200 ] && exit 1; sleep 0.05
done
/usr/libexec/xdg-desktop-portal -r >"$run/portal.log" 2>&1 &
i=0
until owned org.freedesktop.portal.Desktop; do
    i=$((i + 1)); [ $i -gt 200 ] && exit 1; sleep 0.05
done
{
    echo "bus=$DBUS_SESSION_BUS_ADDRESS"
    echo "x=$(cat "$run/xdisplay")"
    echo "swaysock=$(ls "$run"/sway-ipc.*.sock 2>/dev/null | head -n1)"
} >"$run/session.env.part"
mv "$run/session.env.part" "$run/session.env"
wait
SESSION
    chmod 644 "$dir/session.sh"

    setsid setpriv --reuid=$uid --regid=$uid --clear-groups \
        env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
        XDG_CONFIG_HOME="$dir/home/.config" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=2 \
        WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland \
        XDG_DESKTOP_PORTAL_DIR="$dir/portals" \
        dbus-run-session -- sh "$dir/session.sh" "$dir/sway.conf" "$shim" \
        >"$dir/session.log" 2>&1 </dev/null &
    echo $! >"$VANTREL_SERVICES/wayland.pid"
    local i
    for i in $(seq 1 200); do
        [ -s "$dir/run/session.env" ] && break
        kill -0 "$(cat "$VANTREL_SERVICES/wayland.pid")" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$dir/run/session.env" ]; then
        echo "services: the Wayland session did not start; its logs:" >&2
        tail -n 20 "$dir/session.log" "$dir"/run/*.log >&2 2>/dev/null
        wayland_stop
        return 0
    fi
    export VANTREL_WAYLAND_USER=$uid
    export VANTREL_WAYLAND_RUNTIME="$dir/run"
    export VANTREL_WAYLAND_DISPLAY=wayland-1
    VANTREL_WAYLAND_BUS=$(sed -n 's/^bus=//p' "$dir/run/session.env")
    VANTREL_WAYLAND_X=$(sed -n 's/^x=//p' "$dir/run/session.env")
    VANTREL_WAYLAND_SWAYSOCK=$(sed -n 's/^swaysock=//p' "$dir/run/session.env")
    export VANTREL_WAYLAND_BUS VANTREL_WAYLAND_X VANTREL_WAYLAND_SWAYSOCK
    export VANTREL_WAYLAND_CHOICE="$dir/run/share-output"
}

# Ends the Wayland session's process group (started with setsid above) and its folder.
wayland_stop() {
    local pid dir
    pid=$(cat "$VANTREL_SERVICES/wayland.pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
        kill -TERM -- "-$pid" 2>/dev/null || true
        sleep 0.3
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    dir=$(cat "$VANTREL_SERVICES/wayland.dir" 2>/dev/null || true)
    case "$dir" in /tmp/vantrel-wayland.*) rm -rf "$dir" || true ;; esac
    rm -f "$VANTREL_SERVICES/wayland.pid" "$VANTREL_SERVICES/wayland.dir"
    unset VANTREL_WAYLAND_USER VANTREL_WAYLAND_RUNTIME VANTREL_WAYLAND_DISPLAY \
        VANTREL_WAYLAND_BUS VANTREL_WAYLAND_X VANTREL_WAYLAND_SWAYSOCK VANTREL_WAYLAND_CHOICE
    return 0
}

# Never fails: it runs from an EXIT trap, where a failure would replace the tests' status.
services_stop() {
    [ -n "${VANTREL_SERVICES:-}" ] && [ -d "$VANTREL_SERVICES" ] || return 0
    local f pid
    wayland_stop || true
    for f in pulse xvfb; do
        pid=$(cat "$VANTREL_SERVICES/$f.pid" 2>/dev/null || true)
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    sleep 0.3
    for f in pulse xvfb; do
        pid=$(cat "$VANTREL_SERVICES/$f.pid" 2>/dev/null || true)
        [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$VANTREL_SERVICES" || true
    return 0
}
