# Sourced by the measuring scripts: a private Xvfb display with
# tools/tray_host as its notification area, so that a program started hidden
# has a tray to hide in. The caller owns the array `helpers` (process ids it
# ends on exit) and the folder `work` (the displays' logs).
#
#   start_tray_display BUILD_DIR OPTION_NAME
start_tray_display() {
  local build=$1 option=$2 tray_host display
  tray_host="$build/tools/tray_host"
  [ -x "$tray_host" ] || cmake --build "$build" --target tray_host
  command -v Xvfb >/dev/null || { echo "$option needs Xvfb" >&2; exit 2; }
  display=90
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
  helpers+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
  "$tray_host" >"$work/tray.txt" 2>&1 &
  helpers+=($!)
  sleep 0.5
}
