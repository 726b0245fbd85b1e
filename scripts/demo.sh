#!/usr/bin/env bash
# The main job: starts the stand-in editor on a free loopback port, records a take with
# the recorder's self-test, hands it over, and says where everything is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build"
recorder="$bin/VantrelRecorder/main/VantrelRecorder"
standin="$bin/tools/editor-standin/vantrel-editor-standin"
out="$top/out"
mkdir -p "$out"
take="$out/take-$(date +%Y%m%d-%H%M%S)"
store="$out/editor"

standin_log=$(mktemp)
"$standin" --port 0 --store "$store" >"$standin_log" 2>&1 &
standin_pid=$!
trap 'kill $standin_pid 2>/dev/null; wait $standin_pid 2>/dev/null; rm -f "$standin_log"' EXIT

server=""
for _ in $(seq 1 100); do
    server=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$standin_log" | head -n 1 || true)
    [ -n "$server" ] && break
    sleep 0.1
done
[ -n "$server" ] || { echo "the stand-in editor did not start:" >&2; cat "$standin_log" >&2; exit 1; }
echo "stand-in editor at $server, storing into $store"

echo "recording a take into $take ..."
status=0
answer=$("$recorder" --selftest "$take" --server "$server" "$@") || status=$?
echo "answer: $answer"
echo
echo "movies of the take:"
ls -l "$take" 2>/dev/null || echo "  (no take folder)"
echo "copies the editor received:"
find "$store" -type f -name '*.mov' -o -type f -name '*.mp4' 2>/dev/null | sed 's/^/  /'
echo "editor requests:"
sed -n '2,$p' "$standin_log" | sed 's/^/  /'
exit $status
