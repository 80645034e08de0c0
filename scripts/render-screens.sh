#!/usr/bin/env bash
# Renders the main window (every page, light and dark) and the first-run
# dialog to PNG files with Qt's offscreen platform, from a sample settings
# record and a sample backup store in a temporary folder.
#
#   scripts/render-screens.sh [OUTPUT_FOLDER]     (default: ./screens)
#
# BUILD_DIR chooses the build folder (default: ./build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/screens}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render_screens -j "${JOBS:-4}"
QT_QPA_PLATFORM=offscreen "$build/tools/render_screens" "$out"
echo "screens in $out"
