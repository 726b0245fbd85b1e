#!/usr/bin/env bash
# Configures and builds the whole project in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$top/build/CMakeCache.txt" ] && gen=()
# A compiler cache, where the machine has one, makes rebuilds of other checkouts cheap.
command -v ccache >/dev/null && gen+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$top/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Two jobs per core would thrash on a 2-core machine with Qt and FFmpeg headers.
cmake --build "$top/build" -j "$(nproc)"
