#!/usr/bin/env bash
# Two runs of the Windows dependency builds started together: the second
# waits for the item the first is making and then takes it from the cache;
# when the first dies half-way, the second makes the item itself.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d)
pids=()
cleanup() {
  touch "$tmp/go"
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Polls in 10 ms steps, for at most 10 s, until the command succeeds.
until_true() {
  local deadline=$((SECONDS + 10))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.01
  done
}

# One run in the background: the real deps.sh on a cache in $tmp, making one
# item with a recipe that notes its start and holds until the test lets it
# finish ("go") or fail ("die-<run>").
start_run() {
  local name=$1
  RUN_NAME=$name T=$tmp NOLU_WINDOWS_CACHE="$tmp/cache" bash -c '
    source "$1/scripts/windows/deps.sh"
    recipe() {
      echo "$RUN_NAME" >>"$T/recipe-runs"
      touch "$T/started-$RUN_NAME"
      local deadline=$((SECONDS + 30))
      until [ -e "$T/go" ] || [ -e "$T/die-$RUN_NAME" ] || [ $SECONDS -ge $deadline ]; do
        sleep 0.01
      done
      [ -e "$T/die-$RUN_NAME" ] && die "told to stop"
      mkdir -p "$1"
      echo "made by $RUN_NAME" >"$1/made"
    }
    cached_build "$CACHE_DIR/item" recipe
    cat "$CACHE_DIR/item/made"
  ' _ "$root" >"$tmp/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}

fresh() {
  find "$tmp" -mindepth 1 -delete
}

# ---- a second run waits, then reuses what the first made
fresh
start_run first
until_true test -e "$tmp/started-first" || fail "the first run never started its recipe"
start_run second
until_true grep -q "waiting for it" "$tmp/second.log" || fail "the second run did not wait: $(cat "$tmp/second.log")"
touch "$tmp/go"
wait "$pid_first" || fail "the first run failed: $(cat "$tmp/first.log")"
wait "$pid_second" || fail "the second run failed: $(cat "$tmp/second.log")"
[ "$(cat "$tmp/recipe-runs")" = first ] || fail "recipe runs: $(tr '\n' ' ' <"$tmp/recipe-runs")"
grep -q "made meanwhile by another run" "$tmp/second.log" || fail "the second run did not reuse the item"
[ "$(tail -n 1 "$tmp/second.log")" = "made by first" ] || fail "the second run saw: $(tail -n 1 "$tmp/second.log")"

# ---- the first run dies half-way: its lock goes with it and the second makes the item
fresh
start_run first
until_true test -e "$tmp/started-first" || fail "the first run never started its recipe"
start_run second
until_true grep -q "waiting for it" "$tmp/second.log" || fail "the second run did not wait: $(cat "$tmp/second.log")"
touch "$tmp/die-first"
wait "$pid_first" && fail "the first run should have failed"
until_true test -e "$tmp/started-second" || fail "the second run never took over: $(cat "$tmp/second.log")"
touch "$tmp/go"
wait "$pid_second" || fail "the second run failed: $(cat "$tmp/second.log")"
[ "$(tail -n 1 "$tmp/second.log")" = "made by second" ] || fail "the second run saw: $(tail -n 1 "$tmp/second.log")"
[ -f "$tmp/cache"/*/item/.complete ] || fail "no stamp after the second run"

pids=()
[ $failures -eq 0 ] && echo "passed" && exit 0
exit 1
