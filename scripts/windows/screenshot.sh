#!/usr/bin/env bash
# Starts the Windows program under Wine on a virtual X display with a settings
# file that has the first run behind it, waits for its main window and saves
# a screenshot of the screen.
#
#   screenshot.sh PROGRAM.exe OUTPUT.png [SECONDS]
#
# SECONDS: how long to wait for the window after start (default 40).
# WINE_USER: the Windows account's name (scripts/windows/wine-env.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exe=$(realpath "$1")
png=$(realpath -m "$2")
wait_s=${3:-40}
source "$here/wine-env.sh"

trap wine_stop EXIT
wine_start display

# The data root under Wine is the prefix's own %LOCALAPPDATA%.
data="$(wine_profile)/AppData/Local/NOLU RAZE DIVE TOOL"
mkdir -p "$data" "$WINEPREFIX/drive_c/NOLU Projects"
printf '{\r\n  "autosave_root": "C:\\\\NOLU Projects",\r\n  "first_run_complete": true\r\n}' >"$data/config.json"

# A fresh prefix lacks two things every Windows desktop has: the user's
# light/dark choice (Windows starts light) and the Windows UI fonts. Wine
# draws the missing Segoe UI, Tahoma and Arial with a serif stand-in, so they
# are mapped to DejaVu Sans, the font the Linux build shows; on Windows the
# program gets Segoe UI itself.
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
  /v AppsUseLightTheme /t REG_DWORD /d 1 /f >/dev/null 2>&1
for face in "Segoe UI" "Segoe UI Variable Text" Tahoma Arial "MS Shell Dlg" "MS Shell Dlg 2"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "DejaVu Sans" /f >/dev/null 2>&1
done
wineserver -w

wine "$exe" --show >"$WINE_TMP/program.log" 2>&1 &
program=$!

title="NOLU RAZE DIVE TOOL"
found=false
for _ in $(seq "$wait_s"); do
  if xwininfo -root -tree 2>/dev/null | grep -q "\"$title"; then
    found=true
    break
  fi
  kill -0 "$program" 2>/dev/null || break
  sleep 1
done
if ! $found; then
  echo "no window titled \"$title\" appeared; the program's output:" >&2
  cat "$WINE_TMP/program.log" >&2
  exit 1
fi
# Let the first paint and the fonts settle.
sleep 4
# The program's own top-level window, without Wine's stand-in tray window.
id=$(xwininfo -root -tree | grep "\"$title" | grep -v '"Default IME"' | awk '{print $1; exit}')
import -window "${id:-root}" "$png"
echo "screenshot: $png"
# The data folder lies in the account's profile (WINE_USER may give it
# letters outside the ANSI code page): the program must have read its
# settings there and write its log there.
[ -s "$data/logs/zude_voro.log" ] || {
  echo "no log in $data" >&2
  exit 1
}
