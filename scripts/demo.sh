#!/usr/bin/env bash
# Builds the program and starts it in demo mode: the real window, tray, engine
# and backup store against a simulated desktop where a scripted FL Studio and
# Ableton Live work on real project files. Everything the demo writes stays in
# a fresh temporary folder; your own settings and projects are never touched.
#
#     bash scripts/demo.sh             # a new demo folder under $TMPDIR
#     NOLU_DEMO_DIR=DIR bash scripts/demo.sh   # use (or reuse) DIR
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DNOLU_BUILD_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Start it from a desktop session, or under xvfb-run."
  exit 1
fi
export NOLU_DEMO_DIR="${NOLU_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/nolu-demo-XXXXXX")}"
cat <<MSG
Demo folder: $NOLU_DEMO_DIR
  Music/          the simulated DAWs' project files
  NOLU Projects/  the autosave folder with the backup store
  AppData/        the program's settings, state and log
The first copies land about 45 s after the start, then every minute.
FL Studio opens a new, never-saved project after 75 s (or press
"Mở project mới chưa lưu" in the banner). Quit with the tray's "Thoát" or Ctrl+C.
MSG
exec ./build/src/nolu_raze_dive_tool --demo "$@"
