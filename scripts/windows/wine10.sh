#!/usr/bin/env bash
# Wine 10 from Debian 13 ("trixie"), for a machine whose own Wine is older.
# A minimal trixie root is made once with debootstrap from the Debian mirror
# this machine's apt already uses, Debian's own wine and wine64 go into it,
# and Wine runs there: a private mount namespace binds /tmp (the throw-away
# prefixes and the X display's socket), the build folder and the Windows
# dependency cache into the root and chroots. Nothing else is taken in.
#
#   scripts/windows/wine10.sh setup        makes the root unless it is cached
#   scripts/windows/wine10.sh run CMD...   runs CMD in the root (wine, wineboot, ...)
#   scripts/windows/wine10.sh test         scripts/test-windows.sh with Wine 10
#   scripts/windows/wine10.sh with CMD...  runs CMD on this machine with Wine 10
#                                          standing in for its wine, wineboot,
#                                          wineserver and winepath (e.g. the
#                                          session-end or screenshot scripts)
#
# The root lives in ~/.cache/nolu-wine10/<suite>-r<recipe>/ and counts only
# once its ".complete" stamp exists. A lock serialises the making of it: a
# second run started meanwhile waits and then uses the finished root.
#
# Environment: NOLU_WINE10_CACHE (cache root), NOLU_DEBIAN_MIRROR (instead of
#              the mirror found in /etc/apt), NOLU_WINE10_RO_BINDS and
#              NOLU_WINE10_BINDS (folders bound read-only and writable,
#              colon-separated; "test" sets them), and for "test" what
#              scripts/test-windows.sh reads (BUILD_DIR, JOBS, TEST_TIMEOUT).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
self="$here/$(basename "${BASH_SOURCE[0]}")"

W10_SUITE=trixie
# Raised whenever the root's recipe below changes, so an old root is not reused.
W10_RECIPE=1
W10_CACHE=${NOLU_WINE10_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nolu-wine10}
W10_ROOT="$W10_CACHE/$W10_SUITE-r$W10_RECIPE"
# Wine itself, and the X libraries its display driver loads when present
# (the host's Wine finds them through the host's other packages).
W10_PACKAGES=(wine wine64 libxrandr2 libxrender1 libxi6 libxcursor1 libxfixes3 libxinerama1
  libxcomposite1)

w10_log() { printf '[%(%H:%M:%S)T] wine10: %s\n' -1 "$*" >&2; }
w10_die() {
  w10_log "error: $*"
  exit 1
}
# This machine cannot hold the root (no mount namespaces, the Debian mirror out
# of reach): not a fault of the program, so the caller can tell it from a
# failing test. Exit status 77, the usual "skipped" of test drivers.
W10_UNAVAILABLE=77
w10_unavailable() {
  w10_log "cannot run Wine 10 here: $*"
  exit $W10_UNAVAILABLE
}

# The Debian mirror of the machine's own apt sources: the first "deb" entry
# that is not the security archive, in deb822 or one-line form.
debian_mirror() {
  if [ -n "${NOLU_DEBIAN_MIRROR:-}" ]; then
    echo "$NOLU_DEBIAN_MIRROR"
    return
  fi
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      function flush() {
        if (!done && types ~ /(^| )deb( |$)/ && uris != "" && uris !~ /security/) { split(uris, u, " "); print u[1]; done = 1; exit }
        types = ""; uris = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      END { flush() }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { if ($i !~ /security/) { print $i; exit } else break } }')
  fi
  [ -n "$uri" ] || w10_die "no Debian mirror in /etc/apt/sources.list*; set NOLU_DEBIAN_MIRROR"
  echo "${uri%/}"
}

# Mounts what a command in the root needs, in a private mount namespace that
# ends with the command, then replaces itself by the command: the caller's
# process id stays the command's, so `timeout` and signals reach Wine itself.
# usage: w10_exec <root> <read-only binds> <writable binds> <working folder> CMD...
# (bind lists colon-separated; a folder is bound at its own path)
w10_exec() {
  local root=$1 ro=$2 rw=$3 wd=$4
  shift 4
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 ro=$2 rw=$3 wd=$4
    shift 4
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount --bind /tmp "$root/tmp"
    bind() {
      local d
      IFS=: read -r -a list <<<"$2"
      for d in "${list[@]}"; do
        [ -n "$d" ] && [ -d "$d" ] || continue
        mkdir -p "$root$d"
        mount --bind "$d" "$root$d"
        [ "$1" = rw ] || mount -o remount,bind,ro "$root$d"
      done
    }
    # Read-only first: a writable folder may lie inside one (the build
    # folder in the checkout).
    bind ro "$ro"
    bind rw "$rw"
    # Without TMPDIR: Wine 10 of the root aborts at start ("free(): invalid
    # pointer") when it is set, and Wine keeps its own files in the prefix.
    exec chroot "$root" /usr/bin/env -u TMPDIR -C "$wd" \
      PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin "$@"' \
    w10-exec "$root" "$ro" "$rw" "$wd" "$@"
}

# The root, made on first use. A half-made root from an interrupted run is
# removed and made again.
w10_setup() {
  [ -f "$W10_ROOT/.complete" ] && return 0
  mkdir -p "$W10_CACHE"
  local lock
  exec {lock}>"$W10_CACHE/.lock"
  if ! flock -n "$lock"; then
    w10_log "another run is making the root; waiting for it"
    flock "$lock"
  fi
  if [ -f "$W10_ROOT/.complete" ]; then
    exec {lock}>&-
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || w10_unavailable "making and entering the root needs root (debootstrap, chroot)"
  unshare --mount --propagation private true 2>/dev/null ||
    w10_unavailable "no private mount namespace can be made here (unshare --mount)"
  if ! command -v debootstrap >/dev/null; then
    w10_log "installing debootstrap"
    source "$here/deps.sh"
    apt_get install -y -qq --no-install-recommends debootstrap
  fi
  local mirror start=$SECONDS
  mirror=$(debian_mirror)
  local tmp="$W10_ROOT.partial"
  rm -rf "$tmp" "$W10_ROOT"
  w10_log "debootstrap $W10_SUITE from $mirror into $tmp"
  debootstrap --variant=minbase --components=main "$W10_SUITE" "$tmp" "$mirror" \
    >"$W10_CACHE/debootstrap.log" 2>&1 || {
    tail -n 5 "$W10_CACHE/debootstrap.log" >&2
    w10_unavailable "debootstrap from $mirror failed, see $W10_CACHE/debootstrap.log"
  }
  local boot_s=$((SECONDS - start))
  w10_log "installing ${W10_PACKAGES[*]} in the root"
  # A package's scripts start no services inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$tmp/usr/sbin/policy-rc.d"
  chmod +x "$tmp/usr/sbin/policy-rc.d"
  (w10_exec "$tmp" "" "" / env DEBIAN_FRONTEND=noninteractive bash -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends $(printf '%q ' "${W10_PACKAGES[@]}") && apt-get clean && rm -rf /var/lib/apt/lists/*") \
    >"$W10_CACHE/install.log" 2>&1 || {
    tail -n 5 "$W10_CACHE/install.log" >&2
    w10_unavailable "installing Wine in the root failed, see $W10_CACHE/install.log"
  }
  rm -f "$tmp/usr/sbin/policy-rc.d"
  local version
  version=$(w10_exec "$tmp" "" "" / wine --version 2>/dev/null) || w10_die "the root's wine does not start"
  mv "$tmp" "$W10_ROOT"
  printf '%s from %s: debootstrap %ss, total %ss, %s MB\n' "$version" "$mirror" "$boot_s" \
    $((SECONDS - start)) "$(du -sm "$W10_ROOT" | cut -f1)" >"$W10_ROOT/.complete"
  w10_log "$(cat "$W10_ROOT/.complete")"
  exec {lock}>&-
}

# Commands named like Wine's own that run Wine 10 in the root; put first in
# PATH, they stand in for the host's Wine in scripts that call it by name.
w10_wrappers() {
  local dir=$1 cmd
  mkdir -p "$dir"
  for cmd in wine wine64 wineboot wineserver winepath; do
    # The cache is named outright: Wine's callers point HOME at a throw-away folder.
    printf '#!/bin/sh\nNOLU_WINE10_CACHE=%q exec %q run %s "$@"\n' "$W10_CACHE" "$self" "$cmd" >"$dir/$cmd"
    chmod +x "$dir/$cmd"
  done
}

case "${1:-}" in
setup)
  w10_setup
  echo "$W10_ROOT"
  ;;
run)
  shift
  [ $# -gt 0 ] || w10_die "usage: $0 run CMD..."
  [ -f "$W10_ROOT/.complete" ] || w10_die "no Wine 10 root in $W10_CACHE; make it with: $0 setup"
  w10_exec "$W10_ROOT" "${NOLU_WINE10_RO_BINDS:-}" "${NOLU_WINE10_BINDS:-}" "$PWD" "$@"
  ;;
test)
  shift
  t0=$SECONDS
  w10_setup
  setup_s=$((SECONDS - t0))
  source "$here/deps.sh"
  bin=$(mktemp -d "${TMPDIR:-/tmp}/nolu-wine10-bin.XXXXXX")
  trap 'rm -rf "$bin"' EXIT
  w10_wrappers "$bin"
  build="${BUILD_DIR:-$NOLU_ROOT/build-windows-tests}"
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  # The test programs and the fake DAW (the build folder), the test data (the
  # checkout), the Qt DLLs (the dependency cache) and the MinGW runtime DLLs
  # (both found through WINEPATH).
  export NOLU_WINE10_RO_BINDS="$NOLU_ROOT:$NOLU_WINDOWS_CACHE:/usr/lib/gcc/$MINGW_TRIPLE:/usr/$MINGW_TRIPLE"
  export NOLU_WINE10_BINDS="$build"
  w10_log "root ready in ${setup_s}s: $(cat "$W10_ROOT/.complete")"
  rc=0
  PATH="$bin:$PATH" BUILD_DIR="$build" WINE_LOGS_DIR="$build/wine10-logs" \
    bash "$here/../test-windows.sh" "$@" || rc=$?
  echo "Wine 10 root: ${setup_s}s to make or find ($W10_ROOT)"
  exit $rc
  ;;
with)
  shift
  [ $# -gt 0 ] || w10_die "usage: $0 with CMD..."
  w10_setup
  source "$here/deps.sh"
  bin=$(mktemp -d "${TMPDIR:-/tmp}/nolu-wine10-bin.XXXXXX")
  trap 'rm -rf "$bin"' EXIT
  w10_wrappers "$bin"
  # The checkout (the programs built in it, the sources a script compiles)
  # and the Windows dependencies, read-only; /tmp holds the prefixes.
  export NOLU_WINE10_RO_BINDS="${NOLU_WINE10_RO_BINDS:-$NOLU_ROOT:$NOLU_WINDOWS_CACHE:/usr/lib/gcc/$MINGW_TRIPLE:/usr/$MINGW_TRIPLE}"
  rc=0
  PATH="$bin:$PATH" "$@" || rc=$?
  exit $rc
  ;;
*)
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
