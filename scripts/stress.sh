#!/usr/bin/env bash
# Runs the built test suite over and over with the machine kept busy beside it, to find the
# tests that fail only when the machine is slow. Builds nothing: run ./test (or
# scripts/build.sh) first.
#
#   scripts/stress.sh [-n REPEATS] [-j JOBS] [-l LOAD] [-c CPUS] [-- CTEST ARGS...]
#     -n  repeat every test until it fails, at most REPEATS times (default 5)
#     -j  tests at once (default: the cores this shell may use)
#     -l  busy workers beside the tests (default: half the cores; 0 for none)
#     -c  pin everything (tests, services, load) to these cores, as taskset -c takes them,
#         e.g. 0,1 for a 2-core machine
#   e.g. scripts/stress.sh -n 10 -j 8 -l 4 -- -R 'TestFeed|Record'
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

repeats=5 jobs="" load="" cpus=""
while getopts "n:j:l:c:h" opt; do
    case $opt in
    n) repeats=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) load=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [ -n "$cpus" ] && [ -z "${VANTREL_STRESS_PINNED:-}" ]; then
    # Everything started from here on, services and load included, inherits the mask.
    VANTREL_STRESS_PINNED=1 exec taskset -c "$cpus" "$0" -n "$repeats" ${jobs:+-j "$jobs"} \
        ${load:+-l "$load"} -- "$@"
fi
cores=$(nproc)
jobs=${jobs:-$cores}
load=${load:-$(( (cores + 1) / 2 ))}

[ -f "$top/build/CTestTestfile.cmake" ] || {
    echo "stress: no build in $top/build; run ./test or scripts/build.sh first" >&2
    exit 2
}

log=$(mktemp /tmp/vantrel-stress.XXXXXX.log)
loadpid=""
stop_all() {
    if [ -n "$loadpid" ]; then
        kill "$loadpid" 2>/dev/null || true
        wait "$loadpid" 2>/dev/null || true
    fi
    services_stop
}
. "$top/scripts/services.sh"
trap stop_all EXIT
services_start

# stress-ng when it is there, else as many shell busy loops; each ends with this script.
if [ "$load" -gt 0 ]; then
    if command -v stress-ng >/dev/null; then
        stress-ng --cpu "$load" --timeout 0 --quiet &
        loadpid=$!
    else
        (
            trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM
            for _ in $(seq "$load"); do
                while :; do :; done &
            done
            wait
        ) &
        loadpid=$!
    fi
fi

echo "stress: ${repeats} repeats, ${jobs} tests at once, ${load} busy workers, on $(nproc) cores${cpus:+ ($cpus)}; log $log"
start=$(date +%s)
status=0
(cd "$top/build" && ctest --output-on-failure --timeout 600 -j "$jobs" \
    --repeat until-fail:"$repeats" "$@") >"$log" 2>&1 || status=$?
echo "stress: $(( $(date +%s) - start )) s"
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
if [ $status -ne 0 ]; then
    echo "stress: failed:"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || tail -n 20 "$log"
    # The assertion lines of each failure, to see at a glance why.
    grep -E 'Failure$|Expected|Which is|Value of|actual|FAILED:|Timeout|Exception' "$log" |
        head -n 60 || true
fi
exit $status
