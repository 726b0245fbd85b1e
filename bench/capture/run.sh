#!/usr/bin/env bash
# Measures the screen feed's CPU cost against FFmpeg's x11grab on a private 1920x1080 X
# server.   bench/capture/run.sh [build dir] [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-20}
cmake --build "$build" --target bench-screen -j4 >/dev/null
. "$top/scripts/services.sh"
trap services_stop EXIT
services_start
"$build/VantrelRecorder/media/bench-screen" "$seconds" "$(cat "$VANTREL_SERVICES/xvfb.pid")"
