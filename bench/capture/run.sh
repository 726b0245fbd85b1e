#!/usr/bin/env bash
# Measures the screen feed's CPU cost (our own windows left out) against today's plain grab
# and FFmpeg's x11grab on a private 1920x1080 X server, the bench and the X server pinned to
# the same two cores.   bench/capture/run.sh [build dir] [seconds] [cores, default 0,1]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-20}
cores=${3:-0,1}
cmake --build "$build" --target bench-screen -j3 >/dev/null
. "$top/scripts/services.sh"
trap services_stop EXIT
services_start
xpid=$(cat "$VANTREL_SERVICES/xvfb.pid")
taskset -pc "$cores" "$xpid" >/dev/null
echo "pinned to cores $cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
taskset -c "$cores" "$build/VantrelRecorder/media/bench-screen" "$seconds" "$xpid"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
