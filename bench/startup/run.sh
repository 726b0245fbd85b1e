#!/bin/sh
# Start-up: launch to the panel mapped, against an empty Qt 6 dialog, in alternating
# rounds pinned to the same two cores.  bench/startup/run.sh [build dir] [rounds] [cores]
# Needs an X server (DISPLAY); uses a private settings folder.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-15}
cores=${3:-0,1}
cmake --build "$build" --target bench-start bench-empty-dialog VantrelRecorder >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" HOME="$home"
taskset -c "$cores" "$build/bench/startup/bench-start" "$rounds" \
    "$build/VantrelRecorder/main/VantrelRecorder" -- "$build/bench/startup/bench-empty-dialog"
