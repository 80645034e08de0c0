#!/usr/bin/env bash
# Installs what is missing, builds everything with the tests, and runs every
# stage CI runs:
#   1. suite: the whole suite, built with AddressSanitizer + UndefinedBehaviorSanitizer
#      (./build-asan), so every test also checks memory and undefined behaviour
#   2. tsan: the threaded tests under ThreadSanitizer (./build-tsan)
#   3. kill: a short kill campaign (20 kills at random moments)
#   4. windows: the core suites cross-built for Windows and run under Debian
#      12's Wine 8
#   5. wine10: the same build's suites under Debian 13's Wine 10 in a root of
#      its own (scripts/windows/wine10.sh), whose UI Automation client the
#      Win32 backend's automation cases need
# and, only when asked for by name:
#   plain:  the whole suite once more in the plain build (./build), as
#           scripts/run.sh builds the program
# The suite runs once, in the sanitizer build: a second, plain build of every
# test would double the compile work of a run for little it could catch.
#
#   bash scripts/test.sh                # the five stages
#   NOLU_STAGES="suite tsan" bash scripts/test.sh   # only some
#   NOLU_STAGES="plain" bash scripts/test.sh        # the plain build's suite
#
# Each stage prints ctest's own summary; the run ends with one line per stage
# and fails when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

stages=${NOLU_STAGES:-"suite tsan kill windows wine10"}
stages=${stages//asan/suite} # the sanitizer stage's former name
bash scripts/install-deps.sh || exit 1

declare -a names=() results=() times=()
failed=0

run_stage() {
  local name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  echo
  echo "==== stage: $name"
  local t0=$SECONDS status=passed rc=0
  "$@" || rc=$?
  # 77: the stage cannot run on this machine (said why), which is no failure
  # of the program; the summary says "skipped", never "passed".
  if [ $rc -eq 77 ]; then
    status=skipped
  elif [ $rc -ne 0 ]; then
    status=FAILED
  fi
  names+=("$name")
  results+=("$status")
  times+=("$((SECONDS - t0))")
  if [ "$status" = FAILED ]; then failed=1; fi
}

# Line tables are enough for every backtrace a failing test prints; full debug
# information would add much compile and link work to every run.
plain() {
  bash scripts/build.sh -DNOLU_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" &&
    (cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

run_stage suite bash scripts/test-asan.sh
run_stage plain plain
run_stage tsan bash scripts/test-tsan.sh
# In the sanitizer build when the suite stage made it; else in ./build.
kill_build=build
[ -f build-asan/build.ninja ] && kill_build=build-asan
run_stage kill env BUILD_DIR="$kill_build" bash scripts/kill-campaign.sh 20 --size-mib 4
run_stage windows env NOLU_WINDOWS_JOBS="${NOLU_WINDOWS_JOBS:-$(nproc)}" bash scripts/test-windows.sh
run_stage wine10 env NOLU_WINDOWS_JOBS="${NOLU_WINDOWS_JOBS:-$(nproc)}" bash scripts/windows/wine10.sh test

echo
echo "==== summary"
for i in "${!names[@]}"; do
  printf '%-8s %-7s %5ss\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
done
exit $failed
