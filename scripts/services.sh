# Sourced by ./test and ./run: starts the real parts the programs and tests talk to, each
# on a free display number or socket of its own, and stops them again.
#   services_start   exports DISPLAY, PULSE_SERVER, XDG_RUNTIME_DIR, VANTREL_SERVICES
#   services_stop    stops what services_start started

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
}

# Never fails: it runs from an EXIT trap, where a failure would replace the tests' status.
services_stop() {
    [ -n "${VANTREL_SERVICES:-}" ] && [ -d "$VANTREL_SERVICES" ] || return 0
    local f pid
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
