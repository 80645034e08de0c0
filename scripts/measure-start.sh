#!/usr/bin/env bash
# Measures the time from the program's start to the first picture of its
# main window, with an empty backup store and with one of COPIES copies.
#
#     bash scripts/measure-start.sh [--store COPIES] [--runs N] [--xvfb] [--build DIR]
#
# Starts the real program N times (default 10) for each store, the two
# alternating so that both see the same machine, with "--show" and a
# finished set-up, every file in a temporary folder. The time runs from just
# before the program is started to the log's "Main window first painted"
# line. The store (default 100000 copies, 50 per project) is written once by
# the build's tools/make_store, the generator that measure-idle.sh and the
# benchmarks use. Prints each run, then min and median of each store and
# their ratio, with the load average before and after.
#
# Runs on Qt's offscreen platform; --xvfb runs on a private Xvfb display
# instead, with tools/tray_host as the notification area. Uses the build in
# DIR (default ./build), built there when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/tray-display.sh
store=100000
runs=10
xvfb=0
build=./build
while [ $# -gt 0 ]; do
  case "$1" in
    --store) store="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --xvfb) xvfb=1; shift ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
exe="$build/src/nolu_raze_dive_tool"
make_store="$build/tools/make_store"
if [ ! -x "$exe" ] || [ ! -x "$make_store" ]; then
  if [ "$build" = ./build ]; then
    bash scripts/build.sh -DNOLU_BUILD_TESTS=OFF
  else
    cmake --build "$build" --target nolu_raze_dive_tool make_store
  fi
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/nolu-start-XXXXXX")"
helpers=()
running=
cleanup() {
  [ -n "$running" ] && kill "$running" 2>/dev/null || true
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The log's stamps are local time; in UTC they read back without a zone.
export TZ=UTC QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$xvfb" = 1 ]; then
  start_tray_display "$build" --xvfb
fi

# One data root and autosave root per store.
prepare() {
  local name="$1" copies="$2"
  mkdir -p "$work/$name/local/NOLU RAZE DIVE TOOL" "$work/$name/Projects"
  printf '{"autosave_root": "%s", "first_run_complete": true, "check_updates": false}' \
    "$work/$name/Projects" >"$work/$name/local/NOLU RAZE DIVE TOOL/config.json"
  if [ "$copies" != 0 ]; then
    "$make_store" --copies "$copies" --projects $(( (copies + 49) / 50 )) "$work/$name/Projects" \
      >/dev/null
  fi
}

# One start: prints the milliseconds to the first picture.
measure() {
  local name="$1"
  local data="$work/$name/local/NOLU RAZE DIVE TOOL"
  local log="$data/logs/zude_voro.log"
  rm -f "$log" "$data/app.lock"
  local start_ns
  start_ns=$(date +%s%N)
  LOCALAPPDATA="$work/$name/local" "$exe" --show >"$work/out.txt" 2>&1 &
  running=$!
  local line=
  for _ in $(seq 600); do
    line=$(grep -m1 "Main window first painted" "$log" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  kill -TERM "$running" 2>/dev/null || true
  wait "$running" || true
  running=
  if [ -z "$line" ]; then
    echo "no first picture within 30 s ($name); the program said:" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  local stamp painted_ns
  stamp=$(cut -d'|' -f1 <<<"$line" | sed 's/ *$//; s/,/./')
  painted_ns=$(date -u -d "$stamp" +%s%N)
  echo $(( (painted_ns - start_ns) / 1000000 ))
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
prepare empty 0
prepare full "$store"
# Page cache and the program's own files warm for both.
measure empty >/dev/null
measure full >/dev/null
: >"$work/empty.txt"
: >"$work/full.txt"
for i in $(seq "$runs"); do
  e=$(measure empty)
  f=$(measure full)
  echo "$e" >>"$work/empty.txt"
  echo "$f" >>"$work/full.txt"
  echo "run $i: empty store $e ms, $store copies $f ms"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
summary() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%d %.1f\n", v[1], m
  }'
}
read -r emin emed < <(summary "$work/empty.txt")
read -r fmin fmed < <(summary "$work/full.txt")
awk -v emin="$emin" -v emed="$emed" -v fmin="$fmin" -v fmed="$fmed" -v n="$store" \
    -v platform="$([ $xvfb = 1 ] && echo Xvfb || echo offscreen)" 'BEGIN {
  printf "start to first picture (%s): empty store min %d ms, median %.1f ms; %d copies min %d ms, median %.1f ms\n",
         platform, emin, emed, n, fmin, fmed
  printf "ratio (copies / empty): min %.2f, median %.2f\n", fmin / emin, fmed / emed
}'
