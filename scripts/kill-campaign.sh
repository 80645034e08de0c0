#!/usr/bin/env bash
# The kill campaign: a child process backs up, prunes and restores a changing
# project; it is killed with SIGKILL at random moments and the store, the
# project and a restore destination are checked after every kill.
#
#   scripts/kill-campaign.sh [KILLS] [extra kill_campaign options]
#
# KILLS defaults to 200 (CI runs 20). Options: --size-mib M (default 16),
# --seed S, --max-delay-ms D, --dir DIR (kept; by default a temporary folder,
# removed when every check held). Builds into ./build first, or uses the
# build folder BUILD_DIR names (scripts/test.sh runs it in the sanitizer build
# its suite stage made, so the campaign needs no build of its own and runs
# with AddressSanitizer watching).
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
shift || true
build=${BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kill_campaign
"$build/tests/campaign/kill_campaign" --kills "$kills" "$@"
