#!/usr/bin/env bash
# Configures and builds into ./build (Ninja, RelWithDebInfo); NOLU_BUILD_DIR
# picks another folder. ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${NOLU_BUILD_DIR:-build}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
