#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DNOLU_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
