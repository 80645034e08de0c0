#!/usr/bin/env bash
# The tests that run real threads (ctest label "threaded") under
# ThreadSanitizer, built into ./build-tsan. Any report fails the run.
#
#   JOBS=N scripts/test-tsan.sh      (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Line tables are all a sanitizer report needs; full debug information
# adds much compile and link work to every run.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLU_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DNOLU_TEST_COMPILE_OPTIONS=-O0 \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread -fuse-ld=gold" "${launcher[@]}" >/dev/null
# Only what the threaded tests need; the rest of the suite is not run here.
cmake --build build-tsan -j "$jobs" --target threaded_tests
# The engine keeps the suppressions for Qt's uninstrumented hand-offs beside its tests.
supp="$PWD/tests/service"
cd build-tsan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
  ctest -L threaded --output-on-failure -j "$jobs" --timeout 600
