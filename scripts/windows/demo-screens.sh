#!/usr/bin/env bash
# Pictures of the portable Windows program's demo under Wine on a virtual X
# display, signed in as a Windows account whose name has Vietnamese letters
# (WINE_USER, default "Nguyễn Văn An"), and checks that the program keeps its
# files below that profile with the name intact:
#  - the demo's folder lies in the account's temporary folder; the data
#    folder, the log and the backup store work there (copies of both
#    projects land, the log is written);
#  - a second start, pointed at the same folder by a wide environment value
#    with the account's letters, finds the running copy and says so;
#  - FL Studio's never-saved project, which the demo opens 75 s into its own
#    time, brings the name prompt; its save button saves the project below
#    the autosave root, and the new project gets its copy too;
#  - no folder with the letters lost ("Nguy?n V?n") appears in the prefix.
# Pictures in OUTPUT_FOLDER:
#   1-dashboard.png        the main window once all three projects have copies
#   2-untitled-prompt.png  the name prompt for FL Studio's never-saved project
#   3-second-start.png     the notice of a second start (the standard OK button)
#   4-standard-buttons.png a question box with the standard Yes, No, Cancel and
#                          OK buttons in the program's font and style, when
#                          BUTTONS_BOX names tests/win32/standard_buttons_box.cpp
#                          built (scripts/build-windows.sh --screenshot does);
#                          it checks the Vietnamese texts and their letters
# Prints PASS or FAIL per check; exit code 1 when one fails.
#
#   demo-screens.sh PROGRAM.exe OUTPUT_FOLDER
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe=$(realpath "$1")
shots=$(realpath -m "$2")
box_exe=${BUTTONS_BOX:+$(realpath "$BUTTONS_BOX")}
mkdir -p "$shots"
export WINE_USER="${WINE_USER:-Nguyễn Văn An}"
source "$here/wine-env.sh"
need_tools xdotool:xdotool || exit 1

program_pid=""
finish() {
  # Only what this script started: the program's runner by its id, then
  # the throw-away prefix with everything Wine started in it.
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  wine_stop
}
trap finish EXIT
wine_start display

fail=0
check() {
  if eval "$2"; then echo "  PASS  $1"; else echo "  FAIL  $1"; fail=1; fi
}

# As scripts/windows/screenshot.sh: the light preference a fresh prefix lacks,
# and a sans-serif face with Vietnamese letters for the Windows UI faces.
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
  /v AppsUseLightTheme /t REG_DWORD /d 1 /f >/dev/null 2>&1
for face in "Segoe UI" "Segoe UI Variable Text" Tahoma Arial "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "DejaVu Sans" /f >/dev/null 2>&1
done
wineserver -w

profile=$(wine_profile)
echo "account \"$WINE_USER\", profile $profile"
check "the profile folder carries the account's name" '[ -d "$profile" ]'

title="NOLU RAZE DIVE TOOL"
# Visible top-level windows whose whole title matches the pattern $1, one id
# a line (xdotool, newest last).
windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
shot() { # shot NAME WINDOW_ID
  import -window "$2" "$shots/$1.png" && echo "  picture $shots/$1.png"
}
# Waits up to $2 seconds for a new visible window titled $1 (one not in $3).
new_window() {
  local id _
  for _ in $(seq "$2"); do
    for id in $(windows "$1"); do
      grep -qx "$id" <<<"$3" || { echo "$id"; return 0; }
    done
    sleep 1
  done
  return 1
}

# No NOLU_DEMO_DIR: the demo makes its folder in the account's temporary
# folder, below the profile.
export NOLU_DEMO_SPEED=10
wine "$exe" --demo >"$WINE_TMP/program.log" 2>&1 &
program_pid=$!

demo=""
for _ in $(seq 60); do
  demo=$(find "$profile" -maxdepth 4 -type d -name 'nolu-demo-*' 2>/dev/null | head -1)
  [ -n "$demo" ] && break
  sleep 1
done
data="$demo/AppData/NOLU RAZE DIVE TOOL"
log="$data/logs/zude_voro.log"
copies() { find "$demo" -path "*Zude Voro Backup*" -name "*$1" 2>/dev/null | wc -l; }
check "demo folder below the profile: ${demo#"$profile/"}" '[ -n "$demo" ]'
# The demo's window says so in its title.
main_id=$(new_window "$title.*DEMO" 60 "")
check "main window shown" '[ -n "$main_id" ]'

# FL Studio's never-saved project comes 75 s into the demo's time (7.5 s
# here), after the first copies; its prompt is a second window with the
# program's title, which stays until it is answered.
prompt_id=$(new_window "$title" 60 "$main_id")
check "name prompt shown" '[ -n "$prompt_id" ]'
if [ -n "$prompt_id" ]; then
  sleep 2
  shot 2-untitled-prompt "$prompt_id"
  # Its default button, "LƯU VÀ BẢO VỆ PROJECT": the user names the project
  # the tool's way, and the dashboard pictured below shows it protected.
  xdotool windowfocus --sync "$prompt_id" key Return 2>/dev/null
  for _ in $(seq 20); do
    [ -z "$(windows "$title" | grep -vx "$main_id")" ] && break
    sleep 1
  done
  check "the prompt's save button closed it" '[ -z "$(windows "$title" | grep -vx "$main_id")" ]'
fi
# The project the prompt's answer saved below the autosave root (not a
# copy), and its copies in the store.
named_project() {
  find "$demo/NOLU Projects" -name '*.flp' -not -path '*Zude Voro Backup*' 2>/dev/null | head -1
}
named_copies() {
  local project
  project=$(named_project)
  [ -n "$project" ] || { echo 0; return; }
  # A project's copies live in a folder named after its file's stem.
  find "$demo" -path "*Zude Voro Backup*/$(basename "$project" .flp)/*" -name '*.flp' \
    2>/dev/null | wc -l
}
for _ in $(seq 90); do
  [ "$(copies .flp)" -ge 1 ] && [ "$(copies .als)" -ge 1 ] && [ "$(named_copies)" -ge 1 ] && break
  sleep 1
done
check "log written in the data folder" '[ -s "$log" ]'
check "config and state in the data folder" '[ -f "$data/config.json" -a -f "$data/state.json" ]'
check "FL Studio copies in the store: $(copies .flp)" '[ "$(copies .flp)" -ge 1 ]'
check "Ableton Live copies in the store: $(copies .als)" '[ "$(copies .als)" -ge 1 ]'
project=$(named_project)
check "the new project saved below the autosave root: ${project#"$demo/"}" '[ -n "$project" ]'
check "copies of the new project in the store: $(named_copies)" '[ "$(named_copies)" -ge 1 ]'
check "no error in the log" '! grep -aq " ERROR " "$log"'
# Every path below the account's profile that the log names keeps its letters.
named=$(grep -aic 'users[\/]' "$log")
check "the log spells the account's name in all ${named:-0} lines naming the profile" \
  '[ -z "$(grep -ai "users[\\/]" "$log" | grep -vF "$WINE_USER")" ]'
# Let the dashboard take in the last copy.
sleep 3
[ -n "$main_id" ] && shot 1-dashboard "$main_id"

# A second start on the same data folder, named through the environment in
# Windows spelling with the account's letters.
demo_win="C:\\users\\$WINE_USER\\${demo#"$profile/"}"
demo_win=${demo_win//\//\\}
known=$(windows "$title")
NOLU_DEMO_DIR="$demo_win" wine "$exe" --demo >"$WINE_TMP/second.log" 2>&1 &
second_pid=$!
notice_id=$(new_window "$title" 60 "$known")
check "second start finds the running copy" '[ -n "$notice_id" ]'
if [ -n "$notice_id" ]; then
  sleep 2
  shot 3-second-start "$notice_id"
  xdotool key --window "$notice_id" Return 2>/dev/null
fi
for _ in $(seq 20); do
  kill -0 "$second_pid" 2>/dev/null || break
  sleep 1
done
kill "$second_pid" 2>/dev/null
check "second start left no data folder of its own" \
  '[ "$(find "$profile" -maxdepth 4 -type d -name "nolu-demo-*" | wc -l)" = 1 ]'

if [ -n "$box_exe" ]; then
  # Beside the program's own DLLs and plugins.
  cp -r "$(dirname "$exe")" "$WINE_TMP/box"
  cp "$box_exe" "$WINE_TMP/box/"
  known=$(windows "$title")
  wine "$WINE_TMP/box/$(basename "$box_exe")" 20 >"$WINE_TMP/box.txt" 2>&1 &
  box_pid=$!
  box_id=$(new_window "$title" 30 "$known")
  if [ -n "$box_id" ]; then
    sleep 2
    shot 4-standard-buttons "$box_id"
  fi
  wait "$box_pid"
  box_rc=$?
  tr -d '\r' <"$WINE_TMP/box.txt" | sed 's/^/        /'
  check "standard buttons read Vietnamese in a font that has their letters" '[ "$box_rc" = 0 ]'
fi

lost=$(find "$WINEPREFIX" -name '*\?*' 2>/dev/null | head -3)
check "no path with lost letters in the prefix${lost:+: $lost}" '[ -z "$lost" ]'
check "no crash" '! grep -aq "Unhandled" "$WINE_TMP/program.log" "$WINE_TMP/second.log"'
if [ $fail != 0 ] && [ -f "$log" ]; then
  echo "program log:"
  tail -30 "$log"
fi
exit $fail
