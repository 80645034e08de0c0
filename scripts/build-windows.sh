#!/usr/bin/env bash
# Cross-builds the program for 64-bit Windows and assembles a portable folder
# (the .exe, the DLLs and Qt plugins it loads, nothing else) and a ZIP of it.
#
#   scripts/build-windows.sh [--screenshot] [--session-end]
#
# The first run installs the Debian packages it needs and builds Qt, ICU,
# libzip and GoogleTest for Windows from Debian's source packages into
# ~/.cache/nolu-windows/<versions>/ (measured on a shared 8-core machine at 3
# jobs: ICU 8 min, Qt with Gui, Widgets and Network about 30 min, the rest
# under a minute); later runs reuse that cache and only build the program
# (about 1.5 min from scratch at 2 jobs).
#
# --screenshot  starts the portable program under Wine on a virtual X display
#               and saves a screenshot of its window next to the ZIP; then
#               runs its demo under an account with Vietnamese letters and
#               saves pictures of the dashboard, the name prompt, a second
#               start's notice and the standard buttons of a message box in
#               SCREENS_DIR (scripts/windows/demo-screens.sh).
# --session-end runs the portable program's demo under Wine, shown and then
#               started hidden, sends sleep and wake, ends the Windows session
#               and checks the copies, one save round and an orderly quit
#               (scripts/windows/session-end.sh).
#
# Output: out/windows/<name>/, out/windows/<name>.zip and the installer
#         out/windows/<name>-setup.exe (installer/nolu.nsi; checked under Wine
#         by scripts/windows/installer-check.sh)
# Environment: NOLU_WINDOWS_CACHE, NOLU_WINDOWS_JOBS (see scripts/windows/deps.sh),
#              BUILD_DIR (default ./build-windows), JOBS (program build, default 2),
#              SCREENS_DIR (default ./out/screens-windows),
#              NOLU_VERSION (the version the program and its installer carry,
#              default the one in src/constants.h), OUT_DIR (default ./out/windows;
#              another folder keeps such a build apart from the usual one).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/windows/deps.sh"

screenshot=false
session_end=false
for arg in "$@"; do
  case $arg in
    --screenshot) screenshot=true ;;
    --session-end) session_end=true ;;
    *) die "unknown option $arg" ;;
  esac
done

# Absolute: makensis reads the installer's file list relative to installer/.
build=$(realpath -m "${BUILD_DIR:-$NOLU_ROOT/build-windows}")
out="${OUT_DIR:-$NOLU_ROOT/out/windows}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "${NOLU_VERSION:-}" ] && ! [[ $NOLU_VERSION =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  die "NOLU_VERSION must be dot-separated numbers, not '$NOLU_VERSION'"
fi
name="nolu-raze-dive-tool-windows-x64"

started=$SECONDS
ensure_packages
build_common_deps
build_program_deps
log "dependencies ready after $((SECONDS - started))s"

# The box of standard buttons that --screenshot pictures lives with the tests.
tests=OFF
targets=(nolu_raze_dive_tool)
if $screenshot; then
  tests=ON
  targets+=(win32_standard_buttons_box)
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The resources are packed by the host's rcc, which compresses with zstd
# where that pays (the style sheets); the Windows Qt reads zlib only.
cmake -S "$NOLU_ROOT" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_AUTORCC_OPTIONS="--compress-algo;zlib" \
  -DNOLU_WINDOWS_PREFIXES="$QT_FULL_PREFIX;$ICU_PREFIX;$ICU_STUBDATA_PREFIX;$LIBZIP_PREFIX;$HEADERS_PREFIX;$GTEST_PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -dumpmachine)/cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DNOLU_BUILD_TESTS=$tests \
  -DNOLU_VERSION="${NOLU_VERSION:-}" "${launcher[@]}" >/dev/null
nice cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-2}"

portable="$out/$name"
rm -rf "$portable" "$out/$name.zip"
mkdir -p "$portable"
cp "$build/src/nolu_raze_dive_tool.exe" "$portable/"
"$here/windows/collect-runtime.sh" "$portable" "$QT_FULL_PREFIX"
(cd "$out" && zip -qr9 "$name.zip" "$name")
log "portable folder: $portable ($(du -sh "$portable" | cut -f1)), ZIP: $out/$name.zip ($(du -h "$out/$name.zip" | cut -f1))"

# The installer of the same folder (installer/nolu.nsi). The uninstaller
# removes exactly what was installed, deepest first.
version=${NOLU_VERSION:-$(sed -n 's/.*VERSION = "\([0-9.]*\)".*/\1/p' "$NOLU_ROOT/src/constants.h")}
[ -n "$version" ] || die "no version in src/constants.h"
version4="$version"
while [ "$(tr -cd . <<<"$version4" | wc -c)" -lt 3 ]; do version4="$version4.0"; done
files_nsh="$build/installer-files.nsh"
(
  cd "$portable"
  find . -type f | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|    Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|    RMDir "$INSTDIR\\&"|'
) >"$files_nsh"
setup="$out/$name-setup.exe"
rm -f "$setup"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION4="$version4" -DSOURCE_DIR="$portable" \
  -DFILES_NSH="$files_nsh" -DASSETS_DIR="$NOLU_ROOT/assets" -DOUT_FILE="$setup" \
  "$NOLU_ROOT/installer/nolu.nsi" >/dev/null
log "installer: $setup ($(du -h "$setup" | cut -f1))"
log "total $((SECONDS - started))s"

if $screenshot; then
  "$here/windows/screenshot.sh" "$portable/nolu_raze_dive_tool.exe" "$out/$name.png"
  BUTTONS_BOX="$build/tests/win32_standard_buttons_box.exe" "$here/windows/demo-screens.sh" \
    "$portable/nolu_raze_dive_tool.exe" "${SCREENS_DIR:-$NOLU_ROOT/out/screens-windows}"
fi
if $session_end; then
  # Shown, and hidden as starting with Windows leaves it: both must hear the
  # log-off, sleep and wake.
  "$here/windows/session-end.sh" "$portable/nolu_raze_dive_tool.exe"
  "$here/windows/session-end.sh" --minimized "$portable/nolu_raze_dive_tool.exe"
fi
