#!/usr/bin/env bash
# Measures the running program's CPU use and resident memory over real time.
#
#     bash scripts/measure-idle.sh [--demo] [--store COPIES] [--tray | --shown] [--build DIR]
#                                  [SECONDS]
#
# Without --demo: a finished set-up, no DAW, started hidden. With --demo: the
# demo with its two simulated DAWs, measured once both are protected (after
# their first copies). --store fills the backup store with COPIES copies and
# their sidecars first (50 per project, in the store's own layout, written by
# the build's tools/make_store). SECONDS defaults to 60.
#
# Runs on Qt's offscreen platform with every file in a temporary folder. The
# offscreen platform has no tray, so a program started hidden shows its
# window after 25 s (as it does at a log-on whose tray never comes); --tray
# runs it instead on a private Xvfb display with tools/tray_host as the
# notification area, where it stays hidden. --shown starts the window shown,
# on the dashboard. Uses the build in DIR (default ./build), built there when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/tray-display.sh
demo=0
store=0
shown=0
tray=0
build=./build
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) demo=1; shift ;;
    --store) store="$2"; shift 2 ;;
    --shown) shown=1; shift ;;
    --tray) tray=1; shift ;;
    --build) build="$2"; shift 2 ;;
    *) break ;;
  esac
done
seconds="${1:-60}"
if [ "$demo" = 1 ] && [ "$store" != 0 ]; then
  echo "--store goes with the measurement without DAWs, not with --demo" >&2
  exit 2
fi
exe="$build/src/nolu_raze_dive_tool"
make_store="$build/tools/make_store"
if [ ! -x "$exe" ] || { [ "$store" != 0 ] && [ ! -x "$make_store" ]; }; then
  if [ "$build" = ./build ]; then
    bash scripts/build.sh -DNOLU_BUILD_TESTS=OFF
  else
    cmake --build "$build" --target nolu_raze_dive_tool make_store
  fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/nolu-measure-XXXXXX")"
helpers=()
cleanup() {
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$tray" = 1 ]; then
  start_tray_display "$build" --tray
fi
if [ "$demo" = 1 ]; then
  export NOLU_DEMO_DIR="$work/demo"
  warmup=50
  "$exe" --demo >"$work/out.txt" 2>&1 &
else
  export LOCALAPPDATA="$work/local"
  mkdir -p "$LOCALAPPDATA/NOLU RAZE DIVE TOOL" "$work/Projects"
  printf '{"autosave_root": "%s", "first_run_complete": true}' "$work/Projects" \
    >"$LOCALAPPDATA/NOLU RAZE DIVE TOOL/config.json"
  if [ "$store" != 0 ]; then
    "$make_store" --copies "$store" --projects $(( (store + 49) / 50 )) "$work/Projects"
  fi
  warmup=10
  if [ "$shown" = 1 ]; then
    "$exe" --show >"$work/out.txt" 2>&1 &
  else
    "$exe" --minimized >"$work/out.txt" 2>&1 &
  fi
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
    -v rss="$end_rss" -v peak="$peak" -v code="$code" \
    -v mode="$([ $demo = 1 ] && echo demo || echo 'no DAW')$([ "$store" != 0 ] && echo ", $store copies in the store")$([ $shown = 1 ] && echo ', shown' || true)$([ $tray = 1 ] && echo ', with a tray' || true)" 'BEGIN {
  secs = ns / 1e9
  printf "%s: CPU %.3f %% of one core over %.0f s; RSS %.1f MiB at the end, %.1f MiB peak; exit code %d\n",
         mode, 100 * t / hz / secs, secs, rss / 1024, peak / 1024, code
}'
