#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan into
# ./build-fuzz and runs them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 600); TARGET among config_state, sidecar, names,
# maint (default all, one after another). Each target keeps its corpus in
# build-fuzz/corpus/<target>, starts from fuzz/seeds/<target> and
# fuzz/regressions/<target>, and leaves a failing input in
# build-fuzz/artifacts/<target>/. Copy such an input to fuzz/regressions/<target>/
# once fixed: tests/backup/test_fuzz_regressions replays that folder in the
# ordinary test run. JOBS (default 2) limits the build's parallel compiles.
#
# A target fails the run when it finds a failing input, when libFuzzer ends
# with an error, or when it ran no input at all (a target that stops at once
# must never pass for a clean one). The last lines give each target's
# executions. Clang 14 and its libFuzzer runtime are installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config_state sidecar names maint)
cxx=${CXX_FUZZ:-clang++-14}
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

# The compiler and the fuzzer runtime (Debian ships the runtime apart from
# the compiler).
fuzzer_runtime_present() {
  local dir
  dir=$("$cxx" -print-resource-dir 2>/dev/null) || return 1
  compgen -G "$dir/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null
}
if ! command -v "$cxx" >/dev/null || ! fuzzer_runtime_present; then
  [ -z "${CXX_FUZZ:-}" ] || { echo "$cxx or its libFuzzer runtime is missing" >&2; exit 2; }
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing clang-14 and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    clang-14 libclang-rt-14-dev
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$san" \
  -DNOLU_BUILD_TESTS=OFF -DNOLU_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}" --target $(printf 'fuzz_%s ' "${targets[@]}")

status=0
summary=()
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  artifacts=build-fuzz/artifacts/$t
  log=build-fuzz/fuzz_$t.log
  # libFuzzer stops at once on a corpus folder that does not exist; a
  # target without regressions yet simply has an empty one.
  mkdir -p "$corpus" "$artifacts" "fuzz/seeds/$t" "fuzz/regressions/$t"
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  echo "== fuzz_$t for ${seconds}s"
  set +e
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=4096 -max_len=65536 -artifact_prefix="$artifacts/" \
    "$corpus" "fuzz/seeds/$t" "fuzz/regressions/$t" >"$log" 2>&1
  code=$?
  set -e
  grep -E "^stat::number_of_executed_units|^stat::peak_rss|ERROR|property failed|Done" "$log" || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  verdict=ok
  if [ "$code" -ne 0 ]; then
    verdict="libFuzzer exit $code"
  elif [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    verdict="ran no input"
  fi
  if ls "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-* \
    >/dev/null 2>&1; then
    verdict="failing inputs in $artifacts"
  fi
  if [ "$verdict" != ok ]; then
    echo "fuzz_$t: $verdict (see $log)" >&2
    tail -n 5 "$log" >&2
    status=1
  fi
  summary+=("$(printf '%-18s %10s executions %7s/s  %s' "fuzz_$t" "${runs:-0}" "${speed:-0}" "$verdict")")
done
echo "== summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
