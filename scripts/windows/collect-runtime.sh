#!/usr/bin/env bash
# Copies into a portable folder the Qt plugins the program loads and every DLL
# that the .exe files and plugins in it import, followed transitively, from
# the Windows Qt prefix and the mingw-w64 runtime. DLLs that Windows itself
# provides are left out.
#
#   collect-runtime.sh PORTABLE_FOLDER QT_PREFIX
set -euo pipefail
folder=$1
qt=$2
triple=x86_64-w64-mingw32

# Plugins: the Windows platform, the native widget style, TLS without
# OpenSSL (the update check) and ICO images (window and tray icons; PNG is
# built into Qt Gui).
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
  imageformats/qico.dll)
for p in "${plugins[@]}"; do
  [ -f "$qt/plugins/$p" ] || {
    echo "missing Qt plugin $qt/plugins/$p" >&2
    exit 1
  }
  mkdir -p "$folder/$(dirname "$p")"
  cp "$qt/plugins/$p" "$folder/$p"
done

search=("$qt/bin" "$(dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)")"
  /usr/$triple/lib /usr/$triple/bin)

find_dll() {
  local d
  for d in "${search[@]}"; do
    [ -f "$d/$1" ] && {
      echo "$d/$1"
      return 0
    }
  done
  return 1
}

imports() { $triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }

queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$folder" -name '*.exe' -print0 -o -name '*.dll' -print0)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while IFS= read -r dll; do
    dll=${dll%$'\r'}
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    if src=$(find_dll "$dll"); then
      cp "$src" "$folder/$dll"
      queue+=("$folder/$dll")
    fi
    # Not found in our prefixes: a system DLL (KERNEL32, USER32, ...).
  done < <(imports "$file")
done

# Debian's mingw runtime DLLs carry their symbol tables (libstdc++ alone is
# 22 MB with them, 2 MB without); nothing in the folder needs symbols.
find "$folder" \( -name '*.dll' -o -name '*.exe' \) -exec $triple-strip --strip-unneeded {} +
