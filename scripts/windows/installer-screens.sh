#!/usr/bin/env bash
# Screenshots of the installer's and the uninstaller's pages under Wine on a
# virtual X display, walked through with the Enter key (xdotool): the
# welcome and folder pages, the question asked when the program runs, the
# last page, and the uninstaller's last page that says where the data stays.
#
#   installer-screens.sh SETUP.exe OUTPUT_FOLDER
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
setup=$(realpath "$1")
shots=$(realpath -m "$2")
mkdir -p "$shots"
source "$here/wine-env.sh"
need_tools xdotool:xdotool || exit 1
trap wine_stop EXIT
wine_start display
for face in "Segoe UI" Tahoma Arial "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "DejaVu Sans" /f >/dev/null 2>&1
done
wineserver -w

app="NOLU RAZE DIVE TOOL"
data="$(wine_profile)/AppData/Local/$app"
inst="$(wine_profile)/AppData/Local/Programs/$app"

# The newest visible window whose title matches, waited for.
window() {
  local id _
  for _ in $(seq 40); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}
shot() {  # shot NAME TITLE
  local id
  sleep 1.5
  id=$(window "$2") || { echo "  no window \"$2\" for $1"; return 1; }
  import -window "$id" "$shots/$1.png" && echo "  $shots/$1.png"
}
enter() {
  local id
  id=$(window "$1") || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus "$id" 2>/dev/null
  xdotool key --window "$id" Return
}

# A copy runs hidden, so that a manual install asks before closing it.
wine "$setup" /SILENT >/dev/null 2>&1
mkdir -p "$data" "$WINEPREFIX/drive_c/NOLU Projects"
printf '{"autosave_root": "C:\\\\NOLU Projects", "first_run_complete": true}' >"$data/config.json"
wine "$inst/nolu_raze_dive_tool.exe" --minimized >/dev/null 2>&1 &
for _ in $(seq 60); do
  grep -q "Started hidden in the tray" "$data/logs/zude_voro.log" 2>/dev/null && break
  sleep 1
done

touch "$WINE_TMP/before-install"
wine "$setup" >/dev/null 2>&1 &
shot 1-welcome "$app" && enter "$app"
shot 2-folder "$app" && enter "$app"
shot 3-running "$app"
enter "$app"
# OK first lets the running copy save and quit (seconds under Wine), then
# the files go in: the last page shows only once the uninstaller is
# written, and a picture taken before would show the box or the progress.
for _ in $(seq 180); do
  [ "$inst/uninstall.exe" -nt "$WINE_TMP/before-install" ] && break
  sleep 0.5
done
shot 4-finish "$app"
enter "$app"
# The last page started the program; the uninstaller is shown alone.
sleep 5
wine "$inst/nolu_raze_dive_tool.exe" --quit >/dev/null 2>&1

wine "$inst/uninstall.exe" >/dev/null 2>&1 &
shot 5-uninstall-welcome "$app" && enter "$app"
shot 6-uninstall-finish "$app"
enter "$app"
sleep 2
