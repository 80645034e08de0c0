# Wine in a throw-away prefix with its own home folder, so nothing reaches
# the user's real home (Wine links "Documents" and "Desktop" of a new prefix
# to $HOME). Sourced; defines wine_start and wine_stop.
#
# wine_start [WITH_DISPLAY]  creates the prefix (and a virtual X display when
#                            WITH_DISPLAY is "display"); exports WINEPREFIX,
#                            HOME, WINEDEBUG and DISPLAY.
# wine_stop                  ends that prefix's Wine processes and the display.
# wine_profile               the Unix path of the account's profile folder
#                            (C:\users\<name>), after wine_start.
#
# WINE_USER names the Windows account (default: the Unix user's name). Wine
# takes it from USER, so an account with Vietnamese letters ("Nguyễn Văn An")
# gets a profile folder of that name, and every path below it (data folder,
# temporary folder) carries letters outside the ANSI code page, as on a
# Vietnamese user's Windows. The prefix reads names in UTF-8 for that.

WINE_TMP=""
XVFB_PID=""

# need_tools COMMAND:PACKAGE...  installs the Debian packages of the commands a
# script drives Wine's windows with (xdotool, ...) when they are missing, or
# says which are missing; a check that cannot look must not read as a failure
# of the program.
need_tools() {
  local pair missing=()
  for pair; do command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  (
    source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
    log "installing ${missing[*]}"
    apt_get update -qq && apt_get install -y -qq --no-install-recommends "${missing[@]}"
  ) || {
    echo "error: this script needs ${missing[*]} (apt-get install ${missing[*]})" >&2
    return 1
  }
}

wine_start() {
  WINE_TMP=$(mktemp -d "${TMPDIR:-/tmp}/nolu-wine.XXXXXX")
  mkdir -p "$WINE_TMP/home"
  export HOME="$WINE_TMP/home"
  export WINEPREFIX="$WINE_TMP/prefix"
  export WINEDEBUG=-all
  export WINEARCH=win64
  export LANG=C.UTF-8
  unset LC_ALL LC_CTYPE
  if [ -n "${WINE_USER:-}" ]; then
    export USER="$WINE_USER" LOGNAME="$WINE_USER"
  fi
  # No Mono or Gecko installers, no desktop menu entries for this prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ "${1:-}" = display ]; then
    # Xvfb picks a free display itself and names it once it listens: two
    # runs started together never share one (the first to end would take
    # the other's windows down with its display).
    local n="" _
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WINE_TMP/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
      n=$(tr -dc 0-9 <"$WINE_TMP/display")
      [ -n "$n" ] && break
      sleep 0.1
    done
    [ -n "$n" ] || echo "wine-env: the virtual display did not start" >&2
    export DISPLAY=":$n"
  else
    unset DISPLAY
  fi
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
  [ -n "$WINE_TMP" ] && rm -rf "$WINE_TMP"
  WINE_TMP=""
}

wine_profile() {
  echo "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}"
}
