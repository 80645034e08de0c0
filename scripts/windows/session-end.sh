#!/usr/bin/env bash
# Runs the portable Windows program's demo under Wine (virtual X display,
# demo clock at ten times), lets it protect both simulated DAWs, then ends
# the Windows session the way a log-off does (WM_QUERYENDSESSION and
# WM_ENDSESSION to every window) and checks what a producer relies on:
# copies of both projects were made, the program saved its state after the
# session end was announced, and it ended with exit code 0 and no crash.
#
#   session-end.sh PROGRAM.exe [SECONDS]
#
# SECONDS: how long the demo runs before the session ends (default 40).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe=$(realpath "$1")
run_s=${2:-40}
source "$here/wine-env.sh"

trap wine_stop EXIT
wine_start display
demo="$WINE_TMP/demo"
mkdir -p "$demo"
export NOLU_DEMO_DIR="Z:${demo//\//\\}" NOLU_DEMO_SPEED=10
wineboot -i >/dev/null 2>&1
wineserver -w

(
  wine "$exe" --demo >"$WINE_TMP/program.log" 2>&1
  echo $? >"$WINE_TMP/exit"
) &
sleep "$run_s"

copies() { find "$demo" -path "*Zude Voro Backup*" -name "*$1" | wc -l; }
state="$demo/AppData/NOLU RAZE DIVE TOOL/state.json"
touch -d '-1 second' "$WINE_TMP/ended"
# wineboot waits for every program to go; a crashed one would keep it (and
# its debugger) there for good.
timeout 90 wine wineboot --end-session >/dev/null 2>&1
for _ in $(seq 60); do
  [ -f "$WINE_TMP/exit" ] && break
  sleep 1
done

fail=0
check() {
  if eval "$2"; then echo "  ok    $1"; else echo "  FAIL  $1"; fail=1; fi
}
echo "session end under Wine after ${run_s}s of demo:"
check "FL Studio copies: $(copies .flp)" '[ "$(copies .flp)" -ge 1 ]'
check "Ableton Live copies: $(copies .als)" '[ "$(copies .als)" -ge 1 ]'
check "state.json written after the session end" '[ "$state" -nt "$WINE_TMP/ended" ]'
check "exit code $(cat "$WINE_TMP/exit" 2>/dev/null || echo '(still running)')" \
  '[ "$(cat "$WINE_TMP/exit" 2>/dev/null)" = 0 ]'
check "no crash" '! grep -aq "Unhandled" "$WINE_TMP/program.log"'
pkill -f winedbg 2>/dev/null
[ $fail = 0 ] || { echo "program output:"; tail -40 "$WINE_TMP/program.log"; }
exit $fail
