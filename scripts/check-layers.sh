#!/usr/bin/env bash
# Checks that the includes between the parts of src/ run one way, from the
# entry down to the foundation (README.md, "Layout"):
#
#   entry (launcher.cpp) -> demo -> app -> ui -> preview, store -> windows -> foundation
#                             \-> sim -> windows          app -> service -> store
#
# A file may include its own layer and the layers listed for it below, and
# nothing under src/ may include a header of tests/. Prints every arrow that
# breaks the rule and exits 1; a folder with no layer yet fails too.
#
#   scripts/check-layers.sh [SRC_FOLDER [TESTS_FOLDER]]   (default: ./src ./tests)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$(cd "${1:-$root/src}" && pwd)"
tests="${2:-$root/tests}"

# The layer of a path relative to src/, into $layer (no subshell: the loop
# below runs it for every include).
layer_of() {
    case "$1" in
        launcher.cpp) layer=entry ;;
        theme.* | font_runtime.* | ui/*) layer=ui ;;
        project_locator.* | backup/*) layer=store ;;
        windows/*) layer=windows ;;
        sim/*) layer=sim ;;
        preview/*) layer=preview ;;
        service/*) layer=service ;;
        app/*) layer=app ;;
        demo/*) layer=demo ;;
        */*) layer=none ;;
        *) layer=foundation ;;
    esac
}

# What each layer may include besides itself.
declare -A may=(
    [foundation]=""
    [windows]="foundation"
    [sim]="windows foundation"
    [store]="windows foundation"
    [preview]="store windows foundation"
    [service]="store windows foundation"
    [ui]="preview store windows foundation"
    [app]="ui service preview store windows foundation"
    [demo]="app sim ui service preview store windows foundation"
    [entry]="app demo"
)

faults=0
fault() {
    echo "$1" >&2
    faults=$((faults + 1))
}

while IFS= read -r file; do
    layer_of "${file#"$src"/}"
    [ "$layer" = none ] &&
        fault "src/${file#"$src"/}: its folder has no layer (give it one in scripts/check-layers.sh and README.md)"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \))

# "FILE:INCLUDED" for every quoted include, in one pass.
while IFS=: read -r file included; do
    rel="${file#"$src"/}"
    layer_of "$rel"
    from="$layer"
    [ "$from" = none ] && continue
    if [ ! -e "$src/$included" ]; then
        # Generated headers and the system's are no concern here; a test
        # helper is.
        [ -e "$tests/$included" ] && fault "src/$rel includes \"$included\" from tests/"
        continue
    fi
    layer_of "$included"
    [ "$layer" = "$from" ] && continue
    case " ${may[$from]} " in
        *" $layer "*) ;;
        *) fault "src/$rel ($from) includes \"$included\" ($layer)" ;;
    esac
done < <(grep -rH --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" |
    sed 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1:\2/')

if [ "$faults" -gt 0 ]; then
    echo "$faults include(s) against the layers" >&2
    exit 1
fi
echo "layers: every include of src/ runs one way"
