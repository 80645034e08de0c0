#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# built into ./build-asan. Any report fails the run.
#
#   JOBS=N scripts/test-asan.sh      (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Line tables are all a sanitizer report needs; full debug information
# adds much compile and link work to every run. -O1 is the sanitizers' usual
# level: a quarter less compile work than -O2, and the reports name the lines.
# The test programs' own sources at -O0: half their compile work, and what
# they test still runs at -O1.
# gold links the ~130 test programs in two thirds of the default linker's time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DNOLU_TEST_COMPILE_OPTIONS=-O0 \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fuse-ld=gold" \
  "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
supp="$PWD/scripts/sanitizers"
cd build-asan
asan="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
# Programs without widgets: allocation stacks from the frame pointers, which
# our code and Qt Core's callers keep; a leak there needs no suppression.
ASAN_OPTIONS="$asan" ctest -LE 'gui|slow' --output-on-failure -j "$jobs" --timeout 600 || status=1
# Widget programs: full stacks for allocations (several times slower), so that
# a leak inside Qt's GUI libraries is told apart from one of ours by its frames.
ASAN_OPTIONS="$asan:fast_unwind_on_malloc=0" ctest -L 'gui|slow' --output-on-failure -j "$jobs" --timeout 600 ||
  status=1
exit $status
