#!/usr/bin/env bash
# A 4K screen take (3840x2160 X server, the whole screen changing) + 1080p camera + sound in
# real time, against the ffmpeg program, the bench and its X server pinned to the same cores.
#   bench/capture/take4k.sh [build dir] [seconds] [cores, default 0-3]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-20}
cores=${3:-0-3}
cmake --build "$build" --target bench-take4k >/dev/null
work=$(mktemp -d)
mkfifo "$work/fd"
Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$work/fd" >"$work/x.log" 2>&1 &
xpid=$!
trap 'kill $xpid; rm -rf "$work"' EXIT
read -r n <"$work/fd"
taskset -pc "$cores" "$xpid" >/dev/null
echo "cores $cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
XDG_STATE_HOME="$work/state" taskset -c "$cores" "$build/VantrelRecorder/take/bench-take4k" "$seconds" ":$n" 2>&1 |
    grep -v "^QStandardPaths"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
