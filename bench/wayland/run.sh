#!/usr/bin/env bash
# CPU per second of a 1080p30 screen take on the headless Wayland desktop (portal, PipeWire)
# against the same take on X11 (Xvfb at 1920x1080), both pinned to the same two cores, taken
# in turns in one run.   bench/wayland/run.sh [build dir] [seconds] [rounds] [cores]
# BENCH_KEEP=DIR (writable by everyone) keeps the last round's movies there.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-15}
rounds=${3:-3}
cores=${4:-0,1}
cmake --build "$build" --target bench-wayland-take vantrel-wlr-shim -j3 >/dev/null
. "$top/scripts/services.sh"
work=""
clients=()
finish() {
    local p
    # Anything the takes said besides their usual lines (a failed take, say).
    [ -n "$work" ] && [ -s "$work/log" ] &&
        grep -v 'Z screen: \|Z main.mov: \|Z recording' "$work/log" >&2 || true
    for p in "${clients[@]}"; do kill "$p" 2>/dev/null || true; done
    services_stop
    [ -n "$work" ] && rm -rf "$work"
}
trap finish EXIT
services_start
[ -n "${VANTREL_WAYLAND_BUS:-}" ] || { echo "no Wayland session" >&2; exit 1; }
work=$(mktemp -d /tmp/vantrel-bench-wayland.XXXXXX)
chmod 755 "$work"
cp "$build/bench/wayland/bench-wayland-take" "$work/bench"
mkdir -p "$work/home" && chown -R "$VANTREL_WAYLAND_USER:$VANTREL_WAYLAND_USER" "$work/home"
as_user() {
    setpriv --reuid="$VANTREL_WAYLAND_USER" --regid="$VANTREL_WAYLAND_USER" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
        XDG_STATE_HOME="$work/home/state" XDG_RUNTIME_DIR="$VANTREL_WAYLAND_RUNTIME" \
        WAYLAND_DISPLAY="$VANTREL_WAYLAND_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$VANTREL_WAYLAND_BUS" \
        DISPLAY="$VANTREL_WAYLAND_X" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway \
        BENCH_KEEP="${BENCH_KEEP:-}" "$@"
}
# The same moving window on each desktop, for the whole run.
HOME="$work" "$work/bench" client >/dev/null 2>&1 &
clients+=($!)
as_user "$work/bench" client >/dev/null 2>&1 &
clients+=($!)
sleep 2
# The desktops' own processes: the X server; the compositor, its X server, the screen-cast
# backend and the media server of this Wayland session only.
xpids=$(cat "$VANTREL_SERVICES/xvfb.pid")
wsid=$(cat "$VANTREL_SERVICES/wayland.pid")
wpids=$(pgrep -s "$wsid" -x 'sway|Xwayland|xdg-desktop-po|pipewire' | tr '\n' ' ')

echo "cores $cores, $(nproc) on the machine, load: $(cut -d' ' -f1-3 /proc/loadavg)"
out="$work/figures"
for r in $(seq 1 "$rounds"); do
    HOME="$work" XDG_STATE_HOME="$work/state" ${BENCH_PREFIX:-} taskset -c "$cores" "$work/bench" take x11 \
        "$seconds" $xpids 2>>"$work/log" | tee -a "$out"
    ${BENCH_PREFIX:-} as_user taskset -c "$cores" "$work/bench" take wayland "$seconds" $wpids \
        2>>"$work/log" | tee -a "$out"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{
    k = $1
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] + 0 }
    n[k]++; rate[k] += v["rate"]; cpu[k] += v["cpu"] / v["seconds"]; desk[k] += v["desktop"] / v["seconds"]
    enc[k] += v["encode"] / v["seconds"]; to420[k] += v["to420"] / v["seconds"]; rss[k] += v["peak_rss_mb"]
    round[k, n[k]] = v["cpu"] / v["seconds"]
    pics[k] += v["pictures"]; used[k] += v["cpu"]
} END {
    for (k in n)
        printf "%-8s mean of %d: %5.1f pictures/s, take CPU %.3f s per second (encoding %.3f, pictures to 4:2:0 %.3f), peak RSS %.0f MB, desktop CPU %.3f s per second\n",
            k, n[k], rate[k] / n[k], cpu[k] / n[k], enc[k] / n[k], to420[k] / n[k], rss[k] / n[k], desk[k] / n[k]
    if (n["x11"] && n["wayland"])
        printf "take CPU wayland/x11: %.2f (goal <= 1.10); take and desktop together: %.2f\n",
            (cpu["wayland"] / n["wayland"]) / (cpu["x11"] / n["x11"]),
            ((cpu["wayland"] + desk["wayland"]) / n["wayland"]) / ((cpu["x11"] + desk["x11"]) / n["x11"])
    # Per picture written: a take whose busy encoder refused pictures did less work.
    if (pics["x11"] && pics["wayland"])
        printf "take CPU per picture written wayland/x11: %.2f\n", (used["wayland"] / pics["wayland"]) / (used["x11"] / pics["x11"])
    # Round by round (each Wayland take against the X11 take just before it): the median
    # is not moved by one round that another program on the machine slowed down.
    m = n["x11"] < n["wayland"] ? n["x11"] : n["wayland"]
    for (i = 1; i <= m; ++i) ratio[i] = round["wayland", i] / round["x11", i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (ratio[j] < ratio[i]) { t = ratio[i]; ratio[i] = ratio[j]; ratio[j] = t }
    if (m) {
        line = ""
        for (i = 1; i <= m; ++i) line = line sprintf(" %.2f", ratio[i])
        printf "take CPU wayland/x11 round by round:%s, median %.2f (goal <= 1.10)\n", line,
            m % 2 ? ratio[(m + 1) / 2] : (ratio[m / 2] + ratio[m / 2 + 1]) / 2
    }
}' "$out"
