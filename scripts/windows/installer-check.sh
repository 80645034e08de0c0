#!/usr/bin/env bash
# Proves the Windows installer under Wine, in a throw-away prefix with a
# virtual X display:
#  - a silent install puts the program, its uninstaller, the Start-menu
#    shortcut and the installed-programs entry in place, and creates no
#    start-with-Windows value;
#  - installing again over it keeps the settings in the data folder and
#    points an existing start-with-Windows value at the installed program,
#    keeping its switch;
#  - with /CLOSEAPPLICATIONS a copy running hidden is asked to quit, quits
#    the way the tray's "Thoát" does, and /RESTARTAPPLICATIONS starts it
#    hidden again; "--quit" ends that one;
#  - a silent uninstall removes the program, the shortcut, the entry and the
#    start-with-Windows value, and leaves the data folder as it was.
# Prints how long each step took.
#
#   installer-check.sh SETUP.exe
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
setup=$(realpath "$1")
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

app="NOLU RAZE DIVE TOOL"
exe_name="nolu_raze_dive_tool.exe"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app"
run_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
unix_path() { winepath -u "$1" 2>/dev/null; }
win_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local_win=$(win_var LOCALAPPDATA)
local_dir=$(unix_path "$local_win")
inst_win="$local_win\\Programs\\$app"
inst="$local_dir/Programs/$app"
data="$local_dir/$app"
log="$data/logs/zude_voro.log"
shortcut="$(unix_path "$(win_var APPDATA)")/Microsoft/Windows/Start Menu/Programs/$app.lnk"

fail=0
check() {
  if eval "$2"; then echo "  ok    $1"; else echo "  FAIL  $1"; fail=1; fi
}
reg_value() {  # reg_value KEY NAME: the data, or nothing when absent
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
count() {
  local n
  n=$(grep -ac "$1" "$log" 2>/dev/null)
  echo "${n:-0}"
}
wait_for() {  # wait_for TEXT COUNT SECONDS
  local i
  for i in $(seq "$3"); do
    [ "$(count "$1")" -ge "$2" ] && return 0
    sleep 1
  done
  return 1
}
timed() {  # timed NAME COMMAND...: runs it, keeps its time in ms in $ms
  local started
  started=$(date +%s%N)
  "${@:2}" >/dev/null 2>&1
  status=$?
  ms=$((($(date +%s%N) - started) / 1000000))
  times+=("$1: ${ms} ms (exit $status)")
}
times=()

echo "installer under Wine: $(basename "$setup") ($(du -h "$setup" | cut -f1))"

# ---- first install
timed "silent install" wine "$setup" /SILENT
check "program installed under %LOCALAPPDATA%\\Programs" \
  '[ -f "$inst/$exe_name" -a -f "$inst/uninstall.exe" -a -f "$inst/platforms/qwindows.dll" ]'
check "Start-menu shortcut" '[ -f "$shortcut" ]'
entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
for name in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString \
  InstallLocation DisplayIcon NoModify NoRepair EstimatedSize; do
  check "installed-programs entry has $name" 'grep -q "^ *$name " <<<"$entry"'
done
check "entry names the program and its folder" \
  '[ "$(reg_value "$uninstall_key" DisplayName)" = "$app" -a "$(reg_value "$uninstall_key" InstallLocation)" = "$inst_win" ]'
check "no start-with-Windows value made by the installer" '[ -z "$(reg_value "$run_key" "$app")" ]'

# ---- the user's settings, and a start-with-Windows value of an older copy
mkdir -p "$data" "$WINE_TMP/Autosave"
autosave_win=$(winepath -w "$WINE_TMP/Autosave" 2>/dev/null | sed 's/\\/\\\\/g')
cat >"$data/config.json" <<EOF
{"first_run_complete": true, "autosave_root": "$autosave_win",
 "startup_with_windows": true, "start_minimized": false, "check_updates": false}
EOF
wine reg add "$run_key" /v "$app" /t REG_SZ /d "\"C:\\old\\$exe_name\" --show" /f >/dev/null 2>&1

# ---- upgrade over it, nothing running
timed "silent upgrade" wine "$setup" /SILENT
check "upgrade points the existing start-with-Windows value here, switch kept" \
  '[ "$(reg_value "$run_key" "$app")" = "\"$inst_win\\$exe_name\" --show" ]'

# ---- upgrade while the program runs hidden
(
  wine "$inst/$exe_name" --minimized >"$WINE_TMP/program.log" 2>&1
  echo $? >"$WINE_TMP/status"
) 2>/dev/null &
program_pid=$!
wait_for "Started hidden in the tray" 1 60 || echo "  (the program did not report a hidden start)"
settings_before=$(sha256sum <"$data/config.json")
timed "silent upgrade closing the running copy" \
  wine "$setup" /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS
upgrade_ms=$ms
for _ in $(seq 30); do
  [ -f "$WINE_TMP/status" ] && break
  sleep 1
done
check "the running copy was asked to quit and ended (${upgrade_ms} ms for the whole upgrade)" \
  '[ -f "$WINE_TMP/status" -a "$(count "Asked to quit by another start")" = 1 ]'
[ -f "$WINE_TMP/status" ] && program_pid=""
check "it quit the tray's way, to its last line" '[ "$(count "Quit finished; engine stopped")" -ge 1 ]'
check "settings kept over the upgrade" '[ "$(sha256sum <"$data/config.json")" = "$settings_before" ]'
check "started again hidden after the upgrade" 'wait_for "Started hidden in the tray" 2 60'

# ---- "--quit" ends the restarted copy; --quit with nothing running is quick
timed "--quit of the restarted copy" wine "$inst/$exe_name" --quit
quit_status=$status
check "--quit returned once the copy had gone (exit $quit_status)" \
  '[ "$quit_status" = 0 -a "$(count "Quit finished; engine stopped")" -ge 2 ]'
timed "--quit with nothing running" wine "$inst/$exe_name" --quit

# ---- uninstall
data_before=$(cd "$data" && find . -type f -not -name "*.log" | sort)
started=$(date +%s%N)
wine "$inst/uninstall.exe" /S >/dev/null 2>&1
# The uninstaller runs on from a copy in the temporary folder.
for _ in $(seq 60); do
  [ -e "$inst" ] || break
  sleep 0.5
done
times+=("silent uninstall: $((($(date +%s%N) - started) / 1000000)) ms")
check "install folder removed" '[ ! -e "$inst" ]'
check "Start-menu shortcut removed" '[ ! -e "$shortcut" ]'
check "installed-programs entry removed" '! wine reg query "$uninstall_key" >/dev/null 2>&1'
check "start-with-Windows value removed" '[ -z "$(reg_value "$run_key" "$app")" ]'
check "data folder kept as it was (settings, state, logs)" \
  '[ "$(cd "$data" && find . -type f -not -name "*.log" | sort)" = "$data_before" -a "$(sha256sum <"$data/config.json")" = "$settings_before" ]'

echo "times:"
printf '  %s\n' "${times[@]}"
exit $fail
