#!/bin/sh
# Take benchmarks, run by hand: ./bench/take/run.sh [build dir] [seconds of the real-time take]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-take}
seconds=${2:-60}
cmake --build "$build" --target bench-take-encode bench-take-realtime bench-take-finish bench-take-start \
    bench-take-fragments -j4 >/dev/null
bin=$build/VantrelRecorder/take
echo "== (a) offline encoding cost against ffmpeg, two cores"
taskset -c 0,1 "$bin/bench-take-encode" 20
echo "== (b) real-time take, two cores"
taskset -c 0,1 "$bin/bench-take-realtime" "$seconds"
echo "== (c) finishing time"
taskset -c 0,1 "$bin/bench-take-finish" "$seconds"
echo "== (d) how long starting a take holds the samples queue"
taskset -c 0,1 "$bin/bench-take-start" 7
echo "== (e) small fragments (what a killed take keeps) against the 5 s ones of before"
taskset -c 0,1 "$bin/bench-take-fragments" 30 3
