#!/usr/bin/env bash
# Packs the cross-built program into KORVANE-Setup-<version>.exe:
#   package.sh BUILD_DIR SDK OUT_DIR
# The program, the Qt plugins it loads, and every DLL they need from the SDK and the compiler's
# runtime (found by following their imports) go beside each other in the install folder.
set -euo pipefail
# makensis works from the script's folder: every path it is given is absolute.
build=$(realpath "$1")
sdk=$(realpath "$2")
out=$(mkdir -p "$3" && realpath "$3")
version=$(sed -n 's/^project(KORVANE VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
gcc=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=("$sdk/bin" /usr/x86_64-w64-mingw32/lib "$gcc")

stage=$build/installer/KORVANE
rm -rf "$build/installer"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/app/korvane.exe" "$build/cli/korvane-cli.exe" "$stage/"
cp "$sdk/plugins/platforms/qwindows.dll" "$stage/platforms/"
[ -f "$sdk/plugins/styles/qwindowsvistastyle.dll" ] && cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
x86_64-w64-mingw32-strip "$stage/korvane.exe" "$stage/korvane-cli.exe"

# DLLs named in a PE's import table that we ship (system DLLs are not in the search folders).
imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/{print $3}'; }
find_dll() {
    local d
    for d in "${search[@]}"; do
        [ -f "$d/$1" ] && { echo "$d/$1"; return; }
    done
    return 0 # a system DLL: not shipped
}
pending=("$stage/korvane.exe" "$stage/korvane-cli.exe" "$stage/platforms/qwindows.dll")
[ -f "$stage/styles/qwindowsvistastyle.dll" ] && pending+=("$stage/styles/qwindowsvistastyle.dll")
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(imports "$file"); do
        [ -f "$stage/$dll" ] && continue
        found=$(find_dll "$dll")
        [ -z "$found" ] && continue
        cp "$found" "$stage/$dll"
        pending+=("$stage/$dll")
    done
done

# The uninstaller removes exactly these files.
(cd "$stage" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|^|    Delete "$INSTDIR\\|; s|$|"|') > "$stage.files.nsh"
(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | sed 's|^|    RMDir "$INSTDIR\\|; s|$|"|') >> "$stage.files.nsh"

mkdir -p "$out"
setup=$out/KORVANE-Setup-$version.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" "$(dirname "$0")/korvane.nsi"
echo "$setup"
