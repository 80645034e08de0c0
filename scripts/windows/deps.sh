# Windows dependencies built once from Debian's source packages and kept in a
# cache folder outside the checkout. Sourced by build-windows.sh and
# test-windows.sh; each build_* function returns at once when its stamp exists.
#
# A prefix counts as complete only when its ".complete" stamp exists; the stamp
# is written last, so an interrupted build is started again from scratch.
# Each cached item (a source package, a prefix) is made under a lock of its
# own, so two runs started together never build into the same folders: the
# second waits for the item and then takes the finished one from the cache.
#
# Environment:
#   NOLU_WINDOWS_CACHE  cache root (default ~/.cache/nolu-windows)
#   NOLU_WINDOWS_JOBS   parallel jobs for the long builds (default 3)

set -euo pipefail

NOLU_ROOT=${NOLU_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

QT_VERSION=6.4.2
ICU_VERSION=72.1
LIBZIP_VERSION=1.7.3
GTEST_VERSION=1.12.1
MINGW_TRIPLE=x86_64-w64-mingw32
# Raised whenever a recipe below changes, so old builds are not reused.
RECIPE=1

NOLU_WINDOWS_CACHE=${NOLU_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nolu-windows}
CACHE_KEY="qt${QT_VERSION}-icu${ICU_VERSION}-libzip${LIBZIP_VERSION}-gtest${GTEST_VERSION}-gcc12-r${RECIPE}"
CACHE_DIR="$NOLU_WINDOWS_CACHE/$CACHE_KEY"
SRC_DIR="$CACHE_DIR/src"
WORK_DIR="$CACHE_DIR/work"
JOBS=${NOLU_WINDOWS_JOBS:-3}
TOOLCHAIN="$NOLU_ROOT/cmake/mingw-w64-x86_64.cmake"

ICU_PREFIX="$CACHE_DIR/icu-common"
ICU_STUBDATA_PREFIX="$CACHE_DIR/icu-stubdata"
QT_CORE_PREFIX="$CACHE_DIR/qt-core"
QT_FULL_PREFIX="$CACHE_DIR/qt-widgets"
LIBZIP_PREFIX="$CACHE_DIR/libzip"
GTEST_PREFIX="$CACHE_DIR/gtest"
HEADERS_PREFIX="$CACHE_DIR/headers"

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() {
  log "error: $*"
  exit 1
}

# Takes the exclusive lock in file $2, waiting for a run that holds it, and
# stores its descriptor in the variable named $1. The lock ends with
# `cache_unlock <variable>`, or with the process (also when it dies half-way).
cache_lock() {
  local fd
  mkdir -p "$(dirname "$2")"
  exec {fd}>"$2"
  if ! flock -n "$fd"; then
    log "another run is making $(basename "$2" .lock); waiting for it"
    flock "$fd"
  fi
  printf -v "$1" '%s' "$fd"
}
cache_unlock() {
  eval "exec ${!1}>&-"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get as root, waiting up to ten minutes for another package manager (an
# unattended upgrade, a second build started beside this one) to let go of
# its lock instead of failing at once. apt waits by itself for the dpkg lock;
# the package lists' lock that "update" takes it does not wait for, so a
# failure over a lock is tried again here until the same ten minutes are up.
APT_LOCK_WAIT=600
apt_get() {
  local deadline=$((SECONDS + APT_LOCK_WAIT)) err rc
  err=$(mktemp)
  while :; do
    rc=0
    as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && [ $SECONDS -lt $deadline ] && grep -q 'Could not get lock' "$err"; then
      log "apt-get $1: another package manager holds its lock; waiting"
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}

# Installs the Debian packages the Windows build needs that are missing.
ensure_packages() {
  local wanted=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
    xvfb xauth x11-utils dpkg-dev make g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
    nlohmann-json3-dev zip imagemagick nsis "$@")
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# A deb-src entry for the suite the machine already uses, in its own file so
# that the system's own source lists stay untouched.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/nolu-windows-src.sources lock
  [ -f "$list" ] && return 0
  # The list appears before its package lists are read: a second run must
  # wait for the update, not only for the file.
  cache_lock lock "$NOLU_WINDOWS_CACHE/.locks/deb-src.lock"
  if [ -f "$list" ]; then
    cache_unlock lock
    return 0
  fi
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  log "adding deb-src entries for $suite"
  as_root tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  if ! apt_get update -qq; then
    as_root rm -f "$list"
    die "apt-get update failed after adding $list"
  fi
  cache_unlock lock
}

# Unpacks one source package into $SRC_DIR/<name> (Debian patches applied).
fetch_source() {
  local pkg=$1 name=$2 lock
  [ -f "$SRC_DIR/$name/.unpacked" ] && return 0
  cache_lock lock "$CACHE_DIR/.locks/src-$name.lock"
  if [ -f "$SRC_DIR/$name/.unpacked" ]; then
    cache_unlock lock
    return 0
  fi
  ensure_deb_src
  mkdir -p "$SRC_DIR"
  local tmp="$SRC_DIR/.fetch-$name"
  rm -rf "$tmp" "$SRC_DIR/$name"
  mkdir -p "$tmp"
  log "fetching source package $pkg"
  (cd "$tmp" && apt-get source -qq "$pkg" >/dev/null)
  local dir
  dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$dir" ] || die "apt-get source $pkg unpacked nothing"
  mv "$dir" "$SRC_DIR/$name"
  rm -rf "$tmp"
  touch "$SRC_DIR/$name/.unpacked"
  cache_unlock lock
}

# Runs a recipe into a fresh prefix and stamps it when it succeeded.
# usage: cached_build <prefix> <function>
cached_build() {
  local prefix=$1 recipe=$2 lock
  if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix"
    return 0
  fi
  cache_lock lock "$CACHE_DIR/.locks/$(basename "$prefix").lock"
  if [ -f "$prefix/.complete" ]; then
    log "reusing $prefix, made meanwhile by another run"
    cache_unlock lock
    return 0
  fi
  rm -rf "$prefix"
  local start=$SECONDS
  "$recipe" "$prefix"
  printf '%s built in %ss\n' "$(basename "$prefix")" $((SECONDS - start)) >"$prefix/.complete"
  log "$(cat "$prefix/.complete")"
  cache_unlock lock
}

# ICU's common library alone, compiled straight from its sources: the program
# calls only its case functions (uchar.h, ustring.h), which carry their tables
# in the code. No configure, no native tools, no data and no i18n library,
# which ICU's own build would make first (most of an hour of CPU).
recipe_icu() {
  local prefix=$1 src="$SRC_DIR/icu/source/common" work="$WORK_DIR/icu-common"
  rm -rf "$work"
  mkdir -p "$work" "$prefix/lib" "$prefix/include"
  log "ICU: common library"
  cat >"$work/Makefile" <<MAKE
SRC := $src
OBJS := \$(patsubst \$(SRC)/%.cpp,%.o,\$(wildcard \$(SRC)/*.cpp))
libsicuuc.a: \$(OBJS)
	$MINGW_TRIPLE-ar rcs \$@ \$^
%.o: \$(SRC)/%.cpp
	$MINGW_TRIPLE-g++-posix -O2 -std=c++17 -DU_STATIC_IMPLEMENTATION -DU_COMMON_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED= -I\$(SRC) -c \$< -o \$@
MAKE
  (cd "$work" && nice make -j"$JOBS" >build.log 2>&1) || die "ICU build failed, see $work/build.log"
  cp "$work/libsicuuc.a" "$prefix/lib/"
  cp -r "$src/unicode" "$prefix/include/"
  rm -rf "$work"
}

# An empty ICU data library. The case functions the program uses carry their
# tables in the code; the full data (about 30 MB) would only be linked in
# because ICU's locale code refers to it.
recipe_icu_stubdata() {
  local prefix=$1 src="$SRC_DIR/icu/source"
  mkdir -p "$prefix/lib" "$WORK_DIR/icu-stubdata"
  $MINGW_TRIPLE-g++-posix -O2 -DU_STATIC_IMPLEMENTATION -I"$src/common" \
    -c "$src/stubdata/stubdata.cpp" -o "$WORK_DIR/icu-stubdata/stubdata.o"
  $MINGW_TRIPLE-ar rcs "$prefix/lib/libicustubdata.a" "$WORK_DIR/icu-stubdata/stubdata.o"
  rm -rf "$WORK_DIR/icu-stubdata"
}

# qtbase for Windows against the host Qt's tools (moc, rcc, uic of the same
# version). Debian's source drops the wintab headers, hence no tablet events.
qt_configure() {
  local prefix=$1 build=$2
  shift 2
  cmake -S "$SRC_DIR/qtbase" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(gcc -dumpmachine)/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_pkg_config=OFF \
    "$@" >"$build/../$(basename "$build")-configure.log" 2>&1
}

qt_build() {
  local prefix=$1 build=$2
  shift 2
  rm -rf "$build"
  mkdir -p "$build"
  qt_configure "$prefix" "$build" "$@" || die "Qt configure failed, see $build-configure.log"
  nice cmake --build "$build" --parallel "$JOBS" >"$build-build.log" 2>&1 ||
    die "Qt build failed, see $build-build.log"
  cmake --install "$build" >"$build-install.log" 2>&1 || die "Qt install failed"
  rm -rf "$build"
}

recipe_qt_core() {
  qt_build "$1" "$WORK_DIR/qt-core" -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF
}

# Direct2D stays on: without it Qt 6.4 leaves out the DirectWrite font code
# that the Windows platform plugin still links against.
recipe_qt_widgets() {
  qt_build "$1" "$WORK_DIR/qt-widgets" -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_network=ON \
    -DFEATURE_schannel=ON -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_png=ON \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_vulkan=OFF
}

cmake_cross() {
  local src=$1 build=$2 prefix=$3
  shift 3
  rm -rf "$build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build.log" 2>&1 &&
    nice cmake --build "$build" --parallel "$JOBS" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 || die "build of $src failed, see $build.log"
  rm -rf "$build" "$build.log"
}

recipe_libzip() {
  # zlib comes from Debian's mingw package; libzip stays static so the
  # program carries no extra DLL for it.
  cmake_cross "$SRC_DIR/libzip" "$WORK_DIR/libzip" "$1" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

recipe_gtest() {
  cmake_cross "$SRC_DIR/googletest" "$WORK_DIR/gtest" "$1" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}

# Header-only libraries taken from the host's packages (same version as the
# Linux build): copied, so the cross build never sees /usr/include.
recipe_headers() {
  mkdir -p "$1/include"
  cp -a /usr/include/nlohmann "$1/include/"
}

# The parts every Windows build needs.
build_common_deps() {
  mkdir -p "$WORK_DIR"
  fetch_source icu icu
  fetch_source googletest googletest
  cached_build "$HEADERS_PREFIX" recipe_headers
  cached_build "$ICU_PREFIX" recipe_icu
  cached_build "$ICU_STUBDATA_PREFIX" recipe_icu_stubdata
  cached_build "$GTEST_PREFIX" recipe_gtest
}

build_qt_core() {
  mkdir -p "$WORK_DIR"
  fetch_source qt6-base qtbase
  cached_build "$QT_CORE_PREFIX" recipe_qt_core
}

build_program_deps() {
  mkdir -p "$WORK_DIR"
  fetch_source qt6-base qtbase
  fetch_source libzip libzip
  cached_build "$QT_FULL_PREFIX" recipe_qt_widgets
  cached_build "$LIBZIP_PREFIX" recipe_libzip
}
