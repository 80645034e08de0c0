#!/usr/bin/env bash
# scripts/check-layers.sh against small trees: the clean one passes, each
# wrong arrow fails and is named.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The headers every tree has, made once.
base="$work/base"
mkdir -p "$base/tests/support" "$base/src/windows" "$base/src/backup" "$base/src/service" \
    "$base/src/ui" "$base/src/app" "$base/src/demo" "$base/src/sim" "$base/src/preview"
touch "$base/tests/support/temp_dir.h" "$base/src/constants.h" "$base/src/windows/winapi.h" \
    "$base/src/backup/backup.h" "$base/src/service/service.h" "$base/src/ui/main_window.h" \
    "$base/src/app/shell.h" "$base/src/demo/demo.h" "$base/src/sim/fake_clock.h" \
    "$base/src/preview/preview.h" "$base/src/theme.h"

# tree NAME FILE:INCLUDE... — a copy of the base where each FILE includes INCLUDE.
tree() {
    local dir="$work/$1"
    shift
    cp -r "$base" "$dir"
    for pair in "$@"; do
        local file="${pair%%:*}"
        case "$file" in */*) mkdir -p "$dir/src/${file%/*}" ;; esac
        echo "#include \"${pair#*:}\"" >>"$dir/src/$file"
    done
}

expect() {  # expect pass|fail NAME FILE:INCLUDE...
    local want="$1" name="$2"
    shift 2
    local dir="$work/$name"
    tree "$name" "$@"
    if bash "$check" "$dir/src" "$dir/tests" >"$work/$name.out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
        echo "FAILED: $name should $want, did $got:" >&2
        cat "$work/$name.out" >&2
        exit 1
    fi
}

expect pass clean launcher.cpp:demo/demo.h demo/demo.cpp:app/shell.h demo/demo.cpp:sim/fake_clock.h \
    app/shell.cpp:ui/main_window.h app/shell.cpp:service/service.h ui/main_window.cpp:backup/backup.h \
    ui/main_window.cpp:theme.h theme.cpp:windows/winapi.h service/service.cpp:backup/backup.h \
    backup/backup.cpp:windows/winapi.h windows/winapi.cpp:constants.h
expect fail app_into_demo app/app_main.cpp:demo/demo.h
expect fail app_into_sim app/app_main.cpp:sim/fake_clock.h
expect fail src_into_tests backup/backup.cpp:support/temp_dir.h
expect fail ui_into_service ui/main_window.cpp:service/service.h
expect fail store_into_ui backup/backup.cpp:ui/main_window.h
expect fail foundation_into_windows constants.cpp:windows/winapi.h
expect fail windows_into_store windows/winapi.cpp:backup/backup.h
expect fail folder_without_layer newpart/x.cpp:constants.h
echo "check-layers: clean tree passes, every wrong arrow fails"
