#!/usr/bin/env bash
# Renders the main window (every page, light and dark, at a large desktop's
# size and at laptop sizes: 1366x768 and 125 % scaling, with and without the
# task bar, with a long-name sample) and the dialogs to PNG files with Qt's
# offscreen platform, from sample settings and backup stores in a temporary
# folder. Prints every text that does not fit or is too faint; exits 1 then.
#
#   scripts/render-screens.sh [OUTPUT_FOLDER]     (default: ./screens)
#
# BUILD_DIR chooses the build folder (default: ./build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$root/screens}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render_screens -j "${JOBS:-2}"
QT_QPA_PLATFORM=offscreen "$build/tools/render_screens" "$out"
echo "screens in $out"
