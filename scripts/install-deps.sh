#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Runs as root (or through sudo when available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  nlohmann-json3-dev libzip-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# apt-get waiting up to ten minutes for another package manager (an
# unattended upgrade, a build started beside this one) to let go of its lock
# instead of failing at once. apt waits by itself for the dpkg lock; the
# package lists' lock that "update" takes it does not wait for, so a failure
# over a lock is tried again here until the same ten minutes are up.
APT_LOCK_WAIT=600
apt_get() {
  local deadline=$((SECONDS + APT_LOCK_WAIT)) err rc
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && [ $SECONDS -lt $deadline ] && grep -q 'Could not get lock' "$err"; then
      echo "apt-get $1: another package manager holds its lock; waiting" >&2
      sleep 5
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}

echo "Installing: ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
