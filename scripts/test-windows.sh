#!/usr/bin/env bash
# CI stage: cross-builds the non-GUI test suites (foundation, paths and names,
# JSON files, the store and the locator, DAW control on the simulated desktop,
# the real Win32 backend against tools/fake_daw) for Windows and runs each
# under Wine in a throw-away prefix.
#
#   scripts/test-windows.sh
#
# Needs Qt Core only (plus ICU and GoogleTest), built once from Debian's
# source packages into ~/.cache/nolu-windows/<versions>/ and reused from
# there. Cases that cannot work under Wine are skipped with their reason in
# scripts/windows/wine-test-skips.txt.
#
# Measured on an 8-core machine: with an empty cache about 8 to 9 min (Qt
# Core 2.5 min, ICU's common library and GoogleTest under half a minute each,
# the suites under 2 min to build and about 3 min to run); with the cache
# about 3 min.
#
# The Wine is the first `wine` in PATH (Debian 12's Wine 8 here);
# scripts/windows/wine10.sh runs this script with Debian 13's Wine 10.
#
# Environment: NOLU_WINDOWS_CACHE, NOLU_WINDOWS_JOBS (see scripts/windows/deps.sh),
#              BUILD_DIR (default ./build-windows-tests), JOBS (default 2),
#              TEST_TIMEOUT (seconds per suite, default 120),
#              WINE_LOGS_DIR (default $BUILD_DIR/wine-logs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/windows/deps.sh"
source "$here/windows/wine-env.sh"

build="${BUILD_DIR:-$NOLU_ROOT/build-windows-tests}"
# Absolute: the suites run from their own folders and write their logs here.
mkdir -p "$build"
build=$(cd "$build" && pwd)
skips="$here/windows/wine-test-skips.txt"
timeout_s=${TEST_TIMEOUT:-120}

started=$SECONDS
ensure_packages
build_common_deps
# The program's own Qt (Gui and Widgets besides Core) serves the suites as
# well when a build of the program left it in the cache; otherwise Qt Core
# alone is built, which takes a fraction of the time.
if [ -f "$QT_FULL_PREFIX/.complete" ]; then
  qt_prefix=$QT_FULL_PREFIX
else
  build_qt_core
  qt_prefix=$QT_CORE_PREFIX
fi
deps_s=$((SECONDS - started))

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O1: these programs only run the suites; -O2 would only add compile work
# to every CI run. The test programs' own sources at -O0, for the same reason.
cmake -S "$NOLU_ROOT" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DNOLU_WINDOWS_PREFIXES="$qt_prefix;$ICU_PREFIX;$ICU_STUBDATA_PREFIX;$HEADERS_PREFIX;$GTEST_PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -dumpmachine)/cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DNOLU_TEST_COMPILE_OPTIONS=-O0 -DNOLU_CORE_ONLY=ON -DNOLU_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j "${JOBS:-2}"
build_s=$((SECONDS - started - deps_s))

# The suites, in a stable order.
mapfile -t suites < <(cd "$build/tests" && find . -name '*.exe' -printf '%P\n' | sort)
[ ${#suites[@]} -gt 0 ] || die "no test programs were built"

# The skip list's lines that hold for this Wine, as "suite: Pattern  # reason":
# comments and blank lines dropped, and a line that names Wine versions
# ("[wine8,wine10] suite: ...") kept only when this Wine's major is one of them.
skip_lines() {
  [ -f "$skips" ] || return 0
  awk -v this="wine$wine_major" '
    /^[[:space:]]*(#|$)/ { next }
    /^\[/ {
      n = index($0, "]")
      if (index("," substr($0, 2, n - 2) ",", "," this ",") == 0) next
      $0 = substr($0, n + 1)
      sub(/^[[:space:]]+/, "")
    }
    { print }' "$skips"
}

# Negative gtest filter of one suite from the skip list.
skip_filter() {
  skip_lines | sed -n "s/^$1:[[:space:]]*\([^#[:space:]]*\).*/\1/p" | paste -sd: -
}

# A virtual display: the Win32 backend's suites (tests/win32) open real
# windows, which Wine cannot create without one.
wine_start display
trap wine_stop EXIT
wine_version=$(wine --version 2>/dev/null | tr -d '\r')
wine_major=$(sed -n 's/^wine-\([0-9]*\).*/\1/p' <<<"$wine_version")
[ -n "$wine_major" ] || die "cannot tell the Wine version (wine --version: $wine_version)"
echo "Running the suites under $wine_version"
# Qt Core and the mingw runtime DLLs, found through WINEPATH.
runtime_dir=$(dirname "$($MINGW_TRIPLE-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="Z:${qt_prefix//\//\\}\\bin;Z:${runtime_dir//\//\\};Z:\\usr\\$MINGW_TRIPLE\\lib"
export TZ=UTC LC_ALL=C.UTF-8

logs="${WINE_LOGS_DIR:-$build/wine-logs}"
rm -rf "$logs"
mkdir -p "$logs"
failed=()
n=0
total=${#suites[@]}
run_started=$SECONDS
for exe in "${suites[@]}"; do
  n=$((n + 1))
  name=$(basename "$exe" .exe)
  filter=$(skip_filter "$name")
  args=()
  [ -n "$filter" ] && args=("--gtest_filter=-$filter")
  t0=$(date +%s.%N)
  status=Passed
  rc=0
  (cd "$build/tests/$(dirname "$exe")" &&
    timeout "$timeout_s" wine "./$(basename "$exe")" "${args[@]}" >"$logs/$name.log" 2>&1) || rc=$?
  t1=$(date +%s.%N)
  if [ $rc -eq 124 ]; then
    status=Timeout
    wineserver -k >/dev/null 2>&1 || true # the hung program would outlive its wine launcher
    # The case that was running when the time ran out.
    hung=$(tr -d '\r' <"$logs/$name.log" | grep -E '^\[ (RUN|      OK|  FAILED) ' | tail -n 1 |
      sed -n 's/^\[ RUN      \] //p')
    echo "[  TIMEOUT ] ${hung:-?} did not finish within ${timeout_s}s" >>"$logs/$name.log"
  elif [ $rc -ne 0 ]; then
    status=Failed
  fi
  [ $status != Passed ] && failed+=("$name")
  printf '%3d/%d Test #%d: %-40s %s %6.2f sec%s\n' "$n" "$total" "$n" "$name " "$status" \
    "$(awk "BEGIN { print $t1 - $t0 }")" "${filter:+  ($(($(tr -cd : <<<"$filter" | wc -c) + 1)) skipped)}"
  if [ $status != Passed ]; then
    { tr -d '\r' <"$logs/$name.log" | grep -E '^\[  FAILED  \] .*\([0-9]+ ms\)$|^\[  TIMEOUT \]' ||
      echo "[  CRASHED ] see $logs/$name.log"; } |
      sort -u | head -n 20 | sed 's/^/      /'
  fi
done
run_s=$((SECONDS - run_started))

echo
passed=$((total - ${#failed[@]}))
echo "$((passed * 100 / total))% tests passed, ${#failed[@]} tests failed out of $total"
skipped=$(skip_lines)
if [ -n "$skipped" ]; then
  echo
  echo "Skipped under $wine_version (see $skips):"
  sed 's/^/  /' <<<"$skipped"
fi
# The end-to-end suite's cases are the steps of the real program on the Win32
# backend (detection, the open project, the save and its copy, the never-saved
# prompt, a hung DAW, a DAW that quits): each named with its outcome.
e2e_log="$logs/win32_test_win32_engine_e2e.log"
if [ -f "$e2e_log" ]; then
  echo
  echo "End to end on the Win32 backend under $wine_version:"
  tr -d '\r' <"$e2e_log" | grep -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z0-9_]+\.[A-Za-z0-9_]+ \(' |
    sed 's/^/  /'
fi
echo
echo "Time: dependencies ${deps_s}s, build ${build_s}s, tests ${run_s}s, total $((SECONDS - started))s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "The following tests FAILED:"
  for name in "${failed[@]}"; do echo "  $name (log: $logs/$name.log)"; done
  exit 1
fi
