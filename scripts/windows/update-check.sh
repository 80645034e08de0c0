#!/usr/bin/env bash
# Proves the update loop end to end under Wine, in a throw-away prefix with a
# virtual X display and an HTTPS server on 127.0.0.1 whose certificate
# authority, made for this run, is trusted inside that prefix only:
#  - version A (the version in src/constants.h) and version B (A with its
#    last number raised) are built as installers (scripts/build-windows.sh
#    with NOLU_VERSION for B), unless --no-build reuses the last ones;
#  - A is installed silently and started hidden, with the update check at
#    start-up on and the update server set to the local one, which offers B;
#    as long as the prefix does not trust the authority the check fails;
#  - A asks, the question is answered Yes (as a user would: Return on the
#    box), A downloads B's installer, checks its hash, starts it with
#    /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS and quits;
#  - B is installed and running: its own check at start-up logs its version;
#  - uninstalling leaves the data folder and the backup store as they were;
#  - a second round with a wrong hash in the manifest leaves A running,
#    starts nothing and installs nothing.
# Prints PASS or FAIL per check and how long each step took.
#
#   update-check.sh [--no-build]
#
# Environment: BUILD_DIR (A's build folder, default ./build-windows-update;
#              B builds in "$BUILD_DIR-b"), JOBS (as for build-windows.sh).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

build=true
for arg in "$@"; do
  case $arg in
    --no-build) build=false ;;
    *)
      echo "unknown option $arg" >&2
      exit 2
      ;;
  esac
done

build_a="${BUILD_DIR:-$root/build-windows-update}"
build_b="$build_a-b"
out="$root/out/update-check"
name="nolu-raze-dive-tool-windows-x64"
version_a=$(sed -n 's/.*VERSION = "\([0-9.]*\)".*/\1/p' "$root/src/constants.h")
version_b="${version_a%.*}.$((${version_a##*.} + 1))"
setup_a="$out/a/$name-setup.exe"
setup_b="$out/b/$name-setup.exe"

mkdir -p "$out"
times=()
fail=0
check() {
  if eval "$2"; then echo "  PASS  $1"; else echo "  FAIL  $1"; fail=1; fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
step_started=0
step() { # step NAME: starts timing a step
  step_name=$1
  step_started=$(now_ms)
  echo "== $1"
}
step_done() {
  times+=("$step_name: $(($(now_ms) - step_started)) ms")
}

# ---------------------------------------------------------------- builds

if $build; then
  step "build A ($version_a)"
  BUILD_DIR="$build_a" OUT_DIR="$out/a" NOLU_VERSION="" "$root/scripts/build-windows.sh" \
    >"$out.a.log" 2>&1 || {
    tail -20 "$out.a.log"
    echo "  FAIL  build of A"
    exit 1
  }
  step_done
  step "build B ($version_b)"
  BUILD_DIR="$build_b" OUT_DIR="$out/b" NOLU_VERSION="$version_b" \
    "$root/scripts/build-windows.sh" >"$out.b.log" 2>&1 || {
    tail -20 "$out.b.log"
    echo "  FAIL  build of B"
    exit 1
  }
  step_done
fi
[ -f "$setup_a" ] && [ -f "$setup_b" ] || {
  echo "no installers in $out (run without --no-build)" >&2
  exit 1
}
grep -aq "$version_b" "$out/b/$name/nolu_raze_dive_tool.exe" ||
  echo "  (B's program does not carry the text $version_b)"

# ---------------------------------------------------------------- server

source "$here/wine-env.sh"
need_tools xdotool:xdotool || exit 1
server_pid=""
program_pid=""
finish() {
  # Only what this script started: the server and the program's runner by
  # their ids, then the throw-away prefix with everything Wine started in it.
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wine_stop
}
trap finish EXIT

step "certificates, HTTPS server and Wine prefix"
wine_start display
pki="$WINE_TMP/pki"
www="$WINE_TMP/www"
mkdir -p "$pki" "$www"
(
  cd "$pki" || exit 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=NOLU update check CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
      -days 2 -extfile server.ext
) >/dev/null 2>&1 || {
  echo "  FAIL  openssl could not make the certificates"
  exit 1
}

cat >"$WINE_TMP/server.py" <<'EOF'
import functools, http.server, os, ssl, sys
folder, cert, key, port_file, log_file = sys.argv[1:]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_request(self, code="-", size="-"):
        with open(log_file, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, code))
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
EOF
: >"$WINE_TMP/requests.log"
python3 "$WINE_TMP/server.py" "$www" "$pki/server.pem" "$pki/server.key" "$WINE_TMP/port" \
  "$WINE_TMP/requests.log" 2>"$WINE_TMP/server.err" &
server_pid=$!
for _ in $(seq 50); do
  [ -f "$WINE_TMP/port" ] && break
  sleep 0.1
done
port=$(cat "$WINE_TMP/port" 2>/dev/null)
[ -n "$port" ] || {
  echo "  FAIL  the HTTPS server did not start: $(cat "$WINE_TMP/server.err")"
  exit 1
}
base="https://127.0.0.1:$port"

step_done

# The authority goes into the prefix's trusted roots the way Windows keeps
# them: the registry's root store, one key per certificate named by its
# SHA-1, whose "Blob" holds the certificate as a serialized property (id 32,
# then a reserved 1, then the length, all little-endian, then the DER bytes).
trust_authority() {
  local thumb der_hex blob
  thumb=$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  der_hex=$(openssl x509 -in "$pki/ca.pem" -outform DER | od -An -v -tx1 | tr -d ' \n')
  blob="20000000$(le32 1)$(le32 $((${#der_hex} / 2)))$der_hex"
  wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
    /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
}
le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }

app="NOLU RAZE DIVE TOOL"
exe_name="nolu_raze_dive_tool.exe"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app"
unix_path() { winepath -u "$1" 2>/dev/null; }
win_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local_dir=$(unix_path "$(win_var LOCALAPPDATA)")
temp_dir=$(unix_path "$(win_var TEMP)")
inst="$local_dir/Programs/$app"
data="$local_dir/$app"
log="$data/logs/zude_voro.log"
store="$WINE_TMP/Autosave/Zude Voro Backup"

reg_value() { # reg_value KEY NAME: the data, or nothing when absent
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
count() {
  local n
  n=$(grep -ac "$1" "$log" 2>/dev/null)
  echo "${n:-0}"
}
wait_for() { # wait_for TEXT COUNT SECONDS
  local i
  for i in $(seq "$(($3 * 2))"); do
    [ "$(count "$1")" -ge "$2" ] && return 0
    sleep 0.5
  done
  return 1
}
served() { grep -c "^GET $1 200" "$WINE_TMP/requests.log"; }
tree_digest() { # every file below a folder with its content, logs left out
  (cd "$1" && find . -type f -not -name "*.log" -not -name "*.log.[0-9]" -print0 | sort -z |
    xargs -0 -r sha256sum) | sha256sum | cut -d' ' -f1
}

# Writes the manifest that the server offers: B's installer with HASH.
offer_b() {
  cp "$setup_b" "$www/setup-b.exe"
  cat >"$www/manifest.json" <<EOF
{"version": "$version_b", "download_url": "$base/setup-b.exe",
 "notes": "Bản thử cập nhật từ $version_a lên $version_b.", "sha256": "$1"}
EOF
}

# Starts the installed program hidden, as starting with Windows does.
start_hidden() {
  (wine "$inst/$exe_name" --minimized >>"$WINE_TMP/program.log" 2>&1) 2>/dev/null &
  program_pid=$!
}

# Waits, bounded, for the program started by start_hidden to end.
wait_gone() {
  for _ in $(seq 120); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -0 "$program_pid" 2>/dev/null || program_pid=""
}

# Answers the update question the way a user does: Return on the box,
# whose default button is Yes.
answer_yes() {
  local id=""
  for _ in $(seq 60); do
    id=$(xdotool search --name "Có bản cập nhật" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || return 1
  sleep 0.5
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id" >/dev/null 2>&1
  xdotool key --clearmodifiers Return
}

# Version A installed, with its settings: the update check at start-up on,
# the server above, the first run done; and a backup store with one copy.
install_a() {
  wine "$setup_a" /SILENT >/dev/null 2>&1
  mkdir -p "$data" "$store/Demo_0123456789"
  local autosave_win
  autosave_win=$(winepath -w "$WINE_TMP/Autosave" 2>/dev/null | sed 's/\\/\\\\/g')
  cat >"$data/config.json" <<EOF
{"first_run_complete": true, "autosave_root": "$autosave_win",
 "startup_with_windows": false, "start_minimized": true,
 "check_updates": true, "update_manifest_url": "$base/manifest.json"}
EOF
  [ -f "$store/Demo_0123456789/Demo__20260101_120000.flp" ] || {
    head -c 20000 /dev/urandom >"$store/Demo_0123456789/Demo__20260101_120000.flp"
    echo '{"source": "C:\\\\Music\\\\Demo.flp"}' >"$store/Demo_0123456789/Demo__20260101_120000.flp.json"
  }
}

echo "update loop under Wine: $version_a -> $version_b, server $base"

# ---------------------------------------------------------------- round 0

step "install A silently"
install_a
step_done
check "A installed ($version_a in the installed-programs entry)" \
  '[ -f "$inst/$exe_name" -a "$(reg_value "$uninstall_key" DisplayVersion)" = "$version_a" ]'

offer_b "$(sha256sum <"$setup_b" | cut -d' ' -f1)"
step "A with the authority not trusted yet"
start_hidden
wait_for "Update check failed: Không kết nối được máy chủ cập nhật" 1 60
untrusted_manifest=$(served /manifest.json)
wine "$inst/$exe_name" --quit >/dev/null 2>&1
wait_gone
step_done
check "the check fails on the certificate: nothing read, nothing asked" \
  '[ "$(count "Update check failed: Không kết nối được máy chủ cập nhật")" = 1 -a "$untrusted_manifest" = 0 -a "$(count "Update check from version")" = 0 ]'
check "A quit through --quit" '[ -z "$program_pid" ]'

# ---------------------------------------------------------------- round 1

trust_authority
step "A starts hidden and finds B"
started_before=$(count "Started hidden in the tray")
start_hidden
wait_for "Started hidden in the tray" $((started_before + 1)) 60
wait_for "Update check from version $version_a: version $version_b is available" 1 60
step_done
check "A's check at start-up found $version_b, the server now trusted" \
  '[ "$(count "Update check from version $version_a: version $version_b is available")" = 1 ]'

step "Yes: download, hash check, installer started, A quits"
answer_yes
answered=$?
wait_for "Starting the installer of version $version_b" 1 60
wait_gone
step_done
check "the question was there and answered" '[ "$answered" = 0 ]'
check "the installer was downloaded once" '[ "$(served /setup-b.exe)" = 1 ]'
check "its hash matched and it was started with /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS" \
  'grep -aq "Starting the installer of version $version_b: .*NOLU_ZUDE_VORO_TOOL_Setup_v$version_b.exe /SILENT /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS" "$log"'
check "A quit (its process ended)" '[ -z "$program_pid" ]'

step "B installed and started again"
for _ in $(seq 180); do
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version_b" ] && break
  sleep 0.5
done
wait_for "Update check from version $version_b: no newer version" 1 90
step_done
check "B installed ($version_b in the installed-programs entry)" \
  '[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version_b" ]'
check "the installed program is B's" \
  '[ "$(sha256sum <"$inst/$exe_name")" = "$(sha256sum <"$out/b/$name/$exe_name")" ]'
check "B runs: started hidden again and its own check logs version $version_b" \
  '[ "$(count "Started hidden in the tray")" = $((started_before + 2)) -a "$(count "Update check from version $version_b: no newer version")" = 1 ]'
check "the downloaded installer is in the temporary folder, no .part left" \
  '[ -f "$temp_dir/NOLU_ZUDE_VORO_TOOL_Setup_v$version_b.exe" -a ! -e "$temp_dir/NOLU_ZUDE_VORO_TOOL_Setup_v$version_b.exe.part" ]'

step "B quits, uninstall"
quits_before=$(count "Quit finished; engine stopped")
wine "$inst/$exe_name" --quit >/dev/null 2>&1
data_before=$(tree_digest "$data")
store_before=$(tree_digest "$store")
wine "$inst/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 60); do
  [ -e "$inst" ] || break
  sleep 0.5
done
step_done
check "B quit through --quit" '[ "$(count "Quit finished; engine stopped")" = $((quits_before + 1)) ]'
check "program removed" '[ ! -e "$inst" ]'
check "data folder kept as it was (settings, state)" \
  '[ -f "$data/config.json" -a "$(tree_digest "$data")" = "$data_before" ]'
check "backup store kept as it was" \
  '[ -f "$store/Demo_0123456789/Demo__20260101_120000.flp" -a "$(tree_digest "$store")" = "$store_before" ]'

# ---------------------------------------------------------------- round 2

step "wrong hash: install A again, start it, answer Yes"
rm -f "$temp_dir"/NOLU_ZUDE_VORO_TOOL_Setup_v*
install_a
offer_b "$(printf '%064d' 0)"
started_before=$(count "Started hidden in the tray")
installers_before=$(count "Starting the installer")
downloads_before=$(served /setup-b.exe)
start_hidden
wait_for "Started hidden in the tray" $((started_before + 1)) 60
answer_yes
answered=$?
wait_for "Update check failed: File cập nhật không vượt qua kiểm tra an toàn" 1 60
sleep 5
step_done
check "the question was there and answered" '[ "$answered" = 0 ]'
check "the installer was downloaded" '[ "$(served /setup-b.exe)" = $((downloads_before + 1)) ]'
check "the hash check failed, in the log" \
  '[ "$(count "Update check failed: File cập nhật không vượt qua kiểm tra an toàn. Đã hủy cài đặt.")" = 1 ]'
check "nothing started: no installer, no new start of the program" \
  '[ "$(count "Starting the installer")" = "$installers_before" -a "$(count "Started hidden in the tray")" = $((started_before + 1)) ]'
check "A still runs and is still the installed version" \
  'kill -0 "$program_pid" 2>/dev/null && [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version_a" ]'
check "no installer and no .part file left in the temporary folder" \
  '! ls "$temp_dir"/NOLU_ZUDE_VORO_TOOL_Setup_v* >/dev/null 2>&1'

step "A quits, uninstall"
wine "$inst/$exe_name" --quit >/dev/null 2>&1
wait_gone
wine "$inst/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 60); do
  [ -e "$inst" ] || break
  sleep 0.5
done
step_done
check "A quit and was removed" '[ -z "$program_pid" -a ! -e "$inst" ]'

echo "times:"
printf '  %s\n' "${times[@]}"
if [ "$fail" = 0 ]; then echo "PASS"; else
  echo "FAIL (program log: $WINE_TMP is removed on exit; last log lines below)"
  tail -30 "$log" 2>/dev/null
fi
exit $fail
