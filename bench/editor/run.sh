#!/usr/bin/env bash
# Hands a 2 GB file to the editor stand-in over loopback through the recorder's client
# (bench-handover), through curl --data-binary @file and through curl -T file (streaming), in
# the same run, and prints throughput and peak memory of each sender. curl --data-binary reads
# the whole file into memory and gives up near 1 GB, so it is also measured, together with the
# recorder's client, on a 900 MB file. The stand-in reads bodies 4 kB at a time and is the limit
# for every sender, so the recorder's client and curl -T also send the 2 GB file to sink.py, a
# receiver that only discards, which shows each sender's own ceiling. Ends with each round's
# ratios of the recorder's client to curl. The machine's load average is printed with each
# round: run it on a quiet machine.
#   bench/editor/run.sh [BUILD_DIR] [SIZE_MB] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
size_mb=${2:-2048}
rounds=${3:-3}
bench=$build/bench/editor/bench-handover
standin=$build/tools/editor-standin/vantrel-editor-standin
for f in "$bench" "$standin"; do
  [ -x "$f" ] || { echo "missing $f (cmake --build $build --target bench-handover vantrel-editor-standin)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-handover-XXXXXX")
standin_pid=""
sink_pid=""
cleanup() {
  for pid in $standin_pid $sink_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

movie=$work/take.mov
echo "making a ${size_mb} MB file of random bytes"
head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$movie"
small=$work/small.mov
head -c $((900 * 1024 * 1024)) "$movie" > "$small"
cat "$movie" "$small" > /dev/null # every sender reads from the page cache

"$standin" --port 0 --store "$work/store" > "$work/standin.log" &
standin_pid=$!
for _ in $(seq 50); do grep -q listening "$work/standin.log" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n '1s/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/standin.log")
server=http://127.0.0.1:$port
echo "stand-in on $server"
python3 "$here/sink.py" > "$work/sink.log" &
sink_pid=$!
for _ in $(seq 50); do [ -s "$work/sink.log" ] && break; sleep 0.1; done
sink=http://127.0.0.1:$(head -1 "$work/sink.log")
echo "sink on $sink"

# Peak resident memory (kB) and wall time of a command, measured from outside.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
out = subprocess.run(sys.argv[1:], capture_output=True, text=True)
wall = time.monotonic() - t
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
sys.stdout.write(out.stdout)
sys.stderr.write(out.stderr)
print(f"  process: {wall:.3f} s wall, peak RSS {peak} kB, exit {out.returncode}")
PY
}

curl_once() {
  local label=$1; shift
  local server=${to:-$server}
  local project
  project=$(curl -s -X POST -H 'content-type: application/json' -d '{"filename":"bench.mp4"}' \
    "$server/api/projects" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
  echo "$label"
  measure curl -s -o /dev/null -X POST -H 'content-type: application/octet-stream' "$@" \
    -w '  curl: %{size_upload} bytes in %{time_total} s = %{speed_upload} B/s, status %{http_code}\n' \
    "$server/api/projects/$project/record/main?seq=0" | tee -a "$work/round.log"
  curl -s -o /dev/null -X POST -H 'content-type: application/json' -d '{}' \
    "$server/api/projects/$project/record/discard"
}

# Before each transfer: no dirty pages of the previous one being written back meanwhile.
settle() { sync; sleep 1; }
ours() {
  settle
  echo "recorder client (Server::send)${to:+ to the sink}"
  measure "$bench" "$1" "${to:-$server}" | tee -a "$work/round.log"
}
streaming() { settle; curl_once "curl -T file (streams)${to:+ to the sink}" -T "$movie"; }
# MB/s of the last line of round.log that matches $1 (the client's own figure, or curl's B/s).
rate() {
  case $1 in
    bench) sed -n 's/.*= \([0-9.]*\) MB\/s.*/\1/p' "$work/round.log" | tail -1 ;;
    curl) sed -n 's/.*= \([0-9.]*\) B\/s, status 200.*/\1/p' "$work/round.log" | tail -1 |
      awk '{ printf "%.1f", $1 / 1e6 }' ;;
  esac
}
peak() { sed -n 's/.*peak RSS \([0-9]*\) kB.*/\1/p' "$work/round.log" | tail -1; }

# Not counted: the first transfer pays for the first touch of the receiver's page cache.
echo "warm-up (not counted)"
curl_once "curl -T file" -T "$movie" > /dev/null

summary=()
for round in $(seq "$rounds"); do
  : > "$work/round.log"
  echo "== round $round, $(($(stat -c %s "$movie") / 1048576)) MB; load average$(uptime | sed 's/.*load average//')"
  # Who goes first alternates, so neither always meets a machine that has just been busy.
  if ((round % 2)); then
    ours "$movie"; ours_big=$(rate bench); ours_peak=$(peak)
    streaming; curl_big=$(rate curl); curl_peak=$(peak)
  else
    streaming; curl_big=$(rate curl); curl_peak=$(peak)
    ours "$movie"; ours_big=$(rate bench); ours_peak=$(peak)
  fi
  settle
  curl_once "curl --data-binary @file (reads the file into memory first)" --data-binary "@$movie"
  echo "== round $round, 900 MB"
  ours "$small"
  ours_small=$(rate bench)
  settle
  curl_once "curl --data-binary @file" --data-binary "@$small"
  data_small=$(rate curl); data_peak=$(peak)
  echo "== round $round, to the sink"
  to=$sink
  if ((round % 2)); then
    ours "$movie"; sink_ours=$(rate bench); streaming; sink_curl=$(rate curl)
  else
    streaming; sink_curl=$(rate curl); ours "$movie"; sink_ours=$(rate bench)
  fi
  to=""
  summary+=("$(awk -v r="$round" -v o="$ours_big" -v c="$curl_big" -v op="$ours_peak" \
    -v cp="$curl_peak" -v os="$ours_small" -v d="$data_small" -v dp="$data_peak" \
    -v so="$sink_ours" -v sc="$sink_curl" -v mb="$size_mb" 'function ratio(a, b) { return b > 0 ? a / b : 0 }
    BEGIN {
      printf "round %s: stand-in, %s MB: ours %s MB/s (peak %s kB), curl -T %s MB/s (peak %s kB), ours/curl -T %.2f\n", r, mb, o, op, c, cp, ratio(o, c)
      printf "         stand-in, 900 MB: ours %s MB/s, curl --data-binary %s MB/s (peak %s kB), ours/curl %.2f\n", os, d, dp, ratio(os, d)
      printf "         sink, %s MB: ours %s MB/s, curl -T %s MB/s, ours/curl -T %.2f", mb, so, sc, ratio(so, sc) }')")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
