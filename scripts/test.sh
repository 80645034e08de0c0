#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs every
# stage CI runs:
#   1. the whole suite (./build)
#   2. the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (./build-asan)
#   3. the threaded tests under ThreadSanitizer (./build-tsan)
#   4. a short kill campaign (20 kills at random moments)
#   5. the core suites cross-built for Windows and run under Wine
# and, only when asked for by name, "wine10": the same suites under Debian 13's
# Wine 10 in a root of its own (scripts/windows/wine10.sh).
#
#   bash scripts/test.sh                # every stage
#   NOLU_STAGES="suite tsan" bash scripts/test.sh   # only some
#
# Each stage prints ctest's own summary; the run ends with one line per stage
# and fails when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

stages=${NOLU_STAGES:-"suite asan tsan kill windows"}
bash scripts/install-deps.sh || exit 1

declare -a names=() results=() times=()
failed=0

run_stage() {
  local name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  echo
  echo "==== stage: $name"
  local t0=$SECONDS status=passed
  "$@" || status=FAILED
  names+=("$name")
  results+=("$status")
  times+=("$((SECONDS - t0))")
  [ "$status" = passed ] || failed=1
}

# Line tables are enough for every backtrace a failing test prints; full debug
# information would add much compile and link work to every run.
suite() {
  bash scripts/build.sh -DNOLU_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" &&
    (cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

run_stage suite suite
run_stage asan bash scripts/test-asan.sh
run_stage tsan bash scripts/test-tsan.sh
run_stage kill bash scripts/kill-campaign.sh 20 --size-mib 4
run_stage windows env NOLU_WINDOWS_JOBS="${NOLU_WINDOWS_JOBS:-$(nproc)}" bash scripts/test-windows.sh
run_stage wine10 env NOLU_WINDOWS_JOBS="${NOLU_WINDOWS_JOBS:-$(nproc)}" bash scripts/windows/wine10.sh test

echo
echo "==== summary"
for i in "${!names[@]}"; do
  printf '%-8s %-7s %5ss\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
done
exit $failed
