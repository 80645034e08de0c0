#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan into
# ./build-fuzz and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 600); TARGET among config_state, sidecar, names,
# maint
# (default all, one after another). Each target keeps its corpus in
# build-fuzz/corpus/<target>, starts from fuzz/seeds/<target> and
# fuzz/regressions/<target>, and leaves a failing input in
# build-fuzz/artifacts/<target>/. Copy such an input to fuzz/regressions/<target>/
# once fixed: tests/backup/test_fuzz_regressions replays that folder in the
# ordinary test run. JOBS (default 2) limits the build's parallel compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config_state sidecar names maint)
cxx=${CXX_FUZZ:-clang++-14}
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$san" \
  -DNOLU_BUILD_TESTS=OFF -DNOLU_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}" --target $(printf 'fuzz_%s ' "${targets[@]}")

status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  artifacts=build-fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=4096 -max_len=65536 -artifact_prefix="$artifacts/" \
    "$corpus" "fuzz/seeds/$t" "fuzz/regressions/$t" 2>&1 |
    tee "build-fuzz/fuzz_$t.log" | grep -E "^stat::number_of_executed_units|^stat::peak_rss|ERROR|property failed|Done" || true
  if ls "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* >/dev/null 2>&1; then
    echo "fuzz_$t found failing inputs in $artifacts" >&2
    status=1
  fi
done
exit $status
