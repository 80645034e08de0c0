#!/usr/bin/env bash
# Measures the running program's CPU use and resident memory over real time.
#
#     bash scripts/measure-idle.sh [--demo] [SECONDS]
#
# Without --demo: a finished set-up, no DAW, started hidden. With --demo: the
# demo with its two simulated DAWs, measured once both are protected (after
# their first copies). SECONDS defaults to 60. Runs on Qt's offscreen
# platform with every file in a temporary folder; needs a built ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=0
if [ "${1:-}" = "--demo" ]; then demo=1; shift; fi
seconds="${1:-60}"
exe=./build/src/nolu_raze_dive_tool
[ -x "$exe" ] || bash scripts/build.sh -DNOLU_BUILD_TESTS=OFF

work="$(mktemp -d "${TMPDIR:-/tmp}/nolu-measure-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
if [ "$demo" = 1 ]; then
  export NOLU_DEMO_DIR="$work/demo"
  warmup=50
  "$exe" --demo >"$work/out.txt" 2>&1 &
else
  export LOCALAPPDATA="$work/local"
  mkdir -p "$LOCALAPPDATA/NOLU RAZE DIVE TOOL" "$work/Projects"
  printf '{"autosave_root": "%s", "first_run_complete": true}' "$work/Projects" \
    >"$LOCALAPPDATA/NOLU RAZE DIVE TOOL/config.json"
  warmup=10
  "$exe" --minimized >"$work/out.txt" 2>&1 &
fi
pid=$!
echo "pid $pid; warming up for ${warmup} s, then measuring ${seconds} s"
sleep "$warmup"

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)
start_ticks=$(ticks)
start_ns=$(date +%s%N)
peak=0
for _ in $(seq "$seconds"); do
  sleep 1
  r=$(rss_kib)
  [ "$r" -gt "$peak" ] && peak=$r
done
end_ticks=$(ticks)
end_ns=$(date +%s%N)
end_rss=$(rss_kib)
kill -TERM "$pid"
wait "$pid" && code=0 || code=$?

awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v ns=$((end_ns - start_ns)) \
    -v rss="$end_rss" -v peak="$peak" -v code="$code" -v mode="$([ $demo = 1 ] && echo demo || echo 'no DAW')" 'BEGIN {
  secs = ns / 1e9
  printf "%s: CPU %.3f %% of one core over %.0f s; RSS %.1f MiB at the end, %.1f MiB peak; exit code %d\n",
         mode, 100 * t / hz / secs, secs, rss / 1024, peak / 1024, code
}'
