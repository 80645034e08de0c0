# Wine in a throw-away prefix with its own home folder, so nothing reaches
# the user's real home (Wine links "Documents" and "Desktop" of a new prefix
# to $HOME). Sourced; defines wine_start and wine_stop.
#
# wine_start [WITH_DISPLAY]  creates the prefix (and a virtual X display when
#                            WITH_DISPLAY is "display"); exports WINEPREFIX,
#                            HOME, WINEDEBUG and DISPLAY.
# wine_stop                  ends that prefix's Wine processes and the display.

WINE_TMP=""
XVFB_PID=""

wine_start() {
  WINE_TMP=$(mktemp -d "${TMPDIR:-/tmp}/nolu-wine.XXXXXX")
  mkdir -p "$WINE_TMP/home"
  export HOME="$WINE_TMP/home"
  export WINEPREFIX="$WINE_TMP/prefix"
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko installers, no desktop menu entries for this prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ "${1:-}" = display ]; then
    local n
    for n in $(seq 90 140); do
      [ -e "/tmp/.X$n-lock" ] || break
    done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    sleep 1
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
