#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/
# (a folder of its own, so build/ stays as it is) and runs the whole suite against the same
# services as ./test. Any sanitizer report fails the test that made it.
#
#   scripts/sanitize.sh [CTEST ARGS...]     e.g. scripts/sanitize.sh -R 'editor|see\.'
#
# Tests that bound memory skip the bound here (the sanitizer's own memory would be measured)
# and say so in their output. Leaks inside the system's libraries are suppressed in
# scripts/sanitize.supp; our own code gets no suppression.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_SANITIZE_BUILD:-$top/build-sanitize}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
gen=()
[ -f "$build/CMakeCache.txt" ] || { command -v ninja >/dev/null && gen=(-G Ninja); }
cmake -S "$top" -B "$build" "${gen[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# halt_on_error: the first report ends the process, so a test cannot pass over it.
# verify_asan_link_order=0: the Wayland tests preload a small shim before the runtime.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:verify_asan_link_order=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$top/scripts/sanitize.supp:print_suppressions=0:${LSAN_OPTIONS:-}"

. "$top/scripts/services.sh"
trap services_stop EXIT
services_start
cd "$build"
status=0
# The sanitizers make everything two to three times slower.
ctest --output-on-failure -j "$(nproc)" --timeout 1800 "$@" || status=$?
exit $status
