#!/usr/bin/env bash
# Runs the portable Windows program's demo under Wine (virtual X display,
# demo clock at ten times), lets it protect both simulated DAWs, tells it
# that Windows goes to sleep and wakes up again, then ends the Windows
# session the way a log-off does (WM_QUERYENDSESSION and WM_ENDSESSION to
# every window) and checks what a producer relies on:
#  - sleep and wake were each heard once, though every top-level window of
#    the program got the broadcast (tools/system_message_sender.cpp sends
#    them the way Windows does, built here with mingw-w64);
#  - copies of both projects were made;
#  - the log-off ran one save round and the quit went to its end: its last
#    log line is there and the state was written after the session end was
#    announced (Wine ends a program that is still running after
#    WM_ENDSESSION, with exit code 0, so an exit code proves nothing);
#  - the program is gone and did not crash. How long the log-off waited for
#    the program, and whether it returned from main before Wine ended it,
#    are printed.
#
#   session-end.sh [--minimized] PROGRAM.exe [SECONDS]
#
# --minimized  starts the program hidden in the tray, as starting with
#              Windows does: its main window never shows.
# SECONDS      how long the demo runs before the session ends (default 40).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
hidden=false
if [ "${1:-}" = --minimized ]; then
  hidden=true
  shift
fi
exe=$(realpath "$1")
run_s=${2:-40}
source "$here/wine-env.sh"

program_pid=""
finish() {
  # Only what this script started: the program's runner by its id, then
  # the throw-away prefix with everything Wine started in it.
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wine_stop
}
trap finish EXIT
wine_start display
demo="$WINE_TMP/demo"
mkdir -p "$demo"
export NOLU_DEMO_DIR="Z:${demo//\//\\}" NOLU_DEMO_SPEED=10
wineboot -i >/dev/null 2>&1
wineserver -w

sender="$WINE_TMP/system_message_sender.exe"
x86_64-w64-mingw32-g++ -std=c++17 -O2 -municode -static -DUNICODE -D_UNICODE \
  -o "$sender" "$root/tools/system_message_sender.cpp" -luser32 ||
  { echo "cannot build the message sender"; exit 1; }

flags=(--demo)
$hidden && flags+=(--minimized)
(
  wine "$exe" "${flags[@]}" >"$WINE_TMP/program.log" 2>&1
  echo $? >"$WINE_TMP/status"
) 2>/dev/null &
program_pid=$!

data="$demo/AppData/NOLU RAZE DIVE TOOL"
log="$data/logs/zude_voro.log"
state="$data/state.json"
count() {
  local n
  n=$(grep -ac "$1" "$log" 2>/dev/null)
  echo "${n:-0}"
}
wait_for() {  # wait_for TEXT SECONDS
  local i
  for i in $(seq "$2"); do
    [ "$(count "$1")" -ge 1 ] && return 0
    sleep 1
  done
  return 1
}
copies() { find "$demo" -path "*Zude Voro Backup*" -name "*$1" | wc -l; }

wait_for "Demo mode: simulated" 60
sleep "$run_s"

# Sleep and wake, to every top-level window of the program.
wine "$sender" suspend >"$WINE_TMP/suspend.txt" 2>&1
wine "$sender" resume >"$WINE_TMP/resume.txt" 2>&1
sleep 1

touch -d '-1 second' "$WINE_TMP/ended"
quits_before=$(count "Quitting: ")
started_ns=$(date +%s%N)
# wineboot waits for every program to go; a crashed one would keep it (and
# its debugger) there for good.
timeout 90 wine wineboot --end-session >/dev/null 2>&1
waited_ms=$((($(date +%s%N) - started_ns) / 1000000))
for _ in $(seq 60); do
  [ -f "$WINE_TMP/status" ] && break
  sleep 1
done
status="still running"
if [ -f "$WINE_TMP/status" ]; then
  status="status $(cat "$WINE_TMP/status")"
  program_pid=""
fi

fail=0
check() {
  if eval "$2"; then echo "  ok    $1"; else echo "  FAIL  $1"; fail=1; fi
}
quits=$(($(count "Quitting: ") - quits_before))
$hidden && how="started hidden" || how="window shown"
echo "session end under Wine after ${run_s}s of demo, $how:"
if $hidden; then
  check "main window never shown" \
    '[ "$(count "Main window shown at start")" = 0 -a "$(count "Started hidden in the tray")" = 1 ]'
fi
check "suspend heard once ($(grep -c " ms" "$WINE_TMP/suspend.txt") windows told)" \
  '[ "$(count "Windows announced a suspend")" = 1 ]'
check "resume heard once ($(grep -c " ms" "$WINE_TMP/resume.txt") windows told)" \
  '[ "$(count "Windows announced a resume")" = 1 ]'
check "FL Studio copies: $(copies .flp)" '[ "$(copies .flp)" -ge 1 ]'
check "Ableton Live copies: $(copies .als)" '[ "$(copies .als)" -ge 1 ]'
check "end of session heard" '[ "$(count "Windows is ending the session (WM_QUERYENDSESSION)")" -ge 1 ]'
check "one save round at log-off (quits: $quits)" '[ "$quits" = 1 ]'
check "the quit went to its end" '[ "$(count "Quit finished; engine stopped, state saved")" = 1 ]'
check "state.json written after the session end" '[ "$state" -nt "$WINE_TMP/ended" ]'
# Wine may end the process after WM_ENDSESSION even while it is leaving on its
# own (its Unix side then reports a kill): what counts is the quit's last line
# above, and that the program is gone.
check "the program is gone ($status)" '[ "$status" != "still running" ]'
check "no crash" '! grep -aq "Unhandled" "$WINE_TMP/program.log"'
echo "  log-off waited ${waited_ms} ms for the program"
echo "  $(grep -ao "Log-off [^|]*" "$log" | tail -1 | tr -d '\r')"
if [ "$(count "Program ended with exit code 0")" = 1 ]; then
  echo "  the program returned from main with exit code 0"
else
  echo "  Wine ended the program after its quit, before it returned from main"
fi
if [ $fail != 0 ]; then
  echo "messages:"
  cat "$WINE_TMP/suspend.txt" "$WINE_TMP/resume.txt"
  echo "program log:"
  tail -40 "$log"
  echo "program output:"
  tail -40 "$WINE_TMP/program.log"
fi
exit $fail
