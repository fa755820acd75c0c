#!/usr/bin/env bash
# Builds the Windows SDK the cross-build links against: Qt 5 (qtbase), OpenSSL 3, zlib and libzip,
# all from Debian's source packages, cross-compiled with mingw-w64 (posix threads).
# The result is cached under the user's cache folder, keyed by the source versions, the compiler
# and this script, so it is built once per machine.
# Prints the SDK folder on its last line of stdout.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/korvane
jobs=${KORVANE_SDK_JOBS:-$(nproc)}
# Bump when the configuration below changes, so a cached SDK built otherwise is not reused.
layout=3

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
need=(mingw-w64 dpkg-dev cmake ninja-build make perl xz-utils)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$cache"
# A private apt configuration with deb-src entries: the machine's own sources stay as they are.
apt_dir=$cache/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial"
rm -f "$apt_dir"/sources/*
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources/$(basename "$f")"
done
# The one-line format too (what debootstrap and older installs write).
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    name=$(basename "$f"); name=${name%.list}
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources/$name.list"
done
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists")
if [ -z "$(ls -A "$apt_dir/lists" | grep -v partial || true)" ] || [ -n "${KORVANE_SDK_REFRESH:-}" ]; then
    apt-get "${apt_opts[@]}" update -qq >&2
fi
# Every version the archive offers, newest first: a mirror may list a security update whose files it
# does not serve, so the build takes the newest one that arrives whole (see fetch below).
srcvers() {
    apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/{print $2}' | sort -u | sort -rV
}
v_qt=$(srcvers qtbase-opensource-src | paste -sd' ')
v_ssl=$(srcvers openssl | paste -sd' ')
v_zlib=$(srcvers zlib | paste -sd' ')
v_zip=$(srcvers libzip | paste -sd' ')
v_gcc=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
key=$(printf '%s\n' "$v_qt" "$v_ssl" "$v_zlib" "$v_zip" "$v_gcc" "$layout" \
    | sha256sum | cut -c1-12)
sdk=$cache/winsdk-$key
if [ -f "$sdk/.complete" ]; then
    echo "$sdk"
    exit 0
fi
# A prebuilt copy of this very SDK (same key in its name, built by this script into this same cache
# folder, since the SDK holds absolute paths) saves the 35-minute build; it is taken only when its
# digest verifies and it unpacks whole, and the build below runs as before otherwise.
archive_dir=${KORVANE_SDK_ARCHIVE_DIR:-$here/../../../shared/windows-sdk}
archive=$archive_dir/winsdk-$key.tar.xz
if [ -f "$archive" ] && [ -f "$archive.sha256" ]; then
    want=$(awk '{print $1; exit}' "$archive.sha256")
    have=$(sha256sum "$archive" | cut -d' ' -f1)
    if [ "$want" = "$have" ]; then
        echo "Unpacking the prebuilt Windows SDK $archive" >&2
        rm -rf "$sdk.unpack"
        mkdir -p "$sdk.unpack"
        if tar -xJf "$archive" -C "$sdk.unpack" && [ -f "$sdk.unpack/winsdk-$key/.complete" ]; then
            rm -rf "$sdk"
            mv "$sdk.unpack/winsdk-$key" "$sdk"
            rm -rf "$sdk.unpack"
            echo "$sdk"
            exit 0
        fi
        echo "The prebuilt SDK did not unpack whole; building it" >&2
        rm -rf "$sdk.unpack"
    else
        echo "The prebuilt SDK's digest does not match ($have); building it" >&2
    fi
fi
echo "Building the Windows SDK into $sdk (GCC $v_gcc)" >&2
work=$cache/winsdk-work-$key
# A build that stopped (a failure, a reboot) goes on where it stopped: each stage leaves a stamp in
# the work folder, which stays until the SDK is complete.
mkdir -p "$work/bin" "$sdk"
done_stage() { [ -f "$work/.done-$1" ]; }
mark_stage() { touch "$work/.done-$1"; }
# Qt's CROSS_COMPILE prefix is followed by plain "g++": point the plain names at the posix-thread
# compilers in a folder of our own instead of switching the machine's alternatives.
for t in gcc g++; do ln -sf "/usr/bin/x86_64-w64-mingw32-$t-posix" "$work/bin/x86_64-w64-mingw32-$t"; done
export PATH=$work/bin:$PATH
start=$(date +%s)
# Seconds spent in earlier runs of a resumed build.
before=$(cat "$work/.seconds" 2>/dev/null || echo 0)
trap 'echo $(( before + $(date +%s) - start )) > "$work/.seconds"' EXIT

# Unpacks the newest version of a source package whose files all arrive, with Debian's patches applied,
# into $work/src/<package>; records the version taken.
fetch() {
    local pkg=$1 v
    if [ -n "$(srcdir "$pkg" 2>/dev/null)" ] && grep -q "^$pkg=" "$work/taken.txt" 2>/dev/null; then
        return 0
    fi
    for v in $(srcvers "$pkg"); do
        rm -rf "$work/src/$pkg"
        mkdir -p "$work/src/$pkg"
        if (cd "$work/src/$pkg" && apt-get "${apt_opts[@]}" source -qq "$pkg=$v" >&2); then
            printf '%s=%s\n' "$pkg" "$v" >> "$work/taken.txt"
            return 0
        fi
        echo "Source $pkg $v did not arrive whole; trying an older one" >&2
    done
    echo "No version of $pkg could be fetched" >&2
    return 1
}
srcdir() { find "$work/src/$1" -maxdepth 1 -mindepth 1 -type d | head -1; }

cat > "$work/toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER /usr/bin/x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $sdk)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

# zlib (Debian's tarball has no win32 makefiles: its CMake build with the toolchain above)
if ! done_stage zlib; then
fetch zlib
zsrc=$(srcdir zlib)
# Its CMake build still compiles win32/zlib1.rc, which the Debian tarball drops; a stand-in resource.
mkdir -p "$zsrc/win32"
[ -f "$zsrc/win32/zlib1.rc" ] || printf '1 RCDATA { "zlib" }\n' > "$zsrc/win32/zlib1.rc"
cmake -S "$zsrc" -B "$work/zlib-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdk" >&2
cmake --build "$work/zlib-build" -j"$jobs" >&2
cmake --install "$work/zlib-build" >&2
mark_stage zlib
fi
zlib_implib=$(ls "$sdk"/lib/libz*.dll.a | head -1)

# OpenSSL 3
if ! done_stage openssl; then
fetch openssl
ssrc=$(srcdir openssl)
# Configured once: configuring again would rebuild everything that was built already.
[ -f "$ssrc/Makefile" ] || (cd "$ssrc" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    shared no-tests no-legacy --prefix="$sdk" --libdir=lib >&2)
# The DLLs and their import libraries only: Qt links them, nothing here runs the openssl command,
# and the static libraries (every libcrypto file compiled a second time) would never be linked.
shlibs=$(sed -n 's/^SHLIBS=//p' "$ssrc/Makefile")
(cd "$ssrc" && make -j"$jobs" build_generated >&2 && make depend >&2 && make -j"$jobs" $shlibs >&2)
mkdir -p "$sdk/include/openssl" "$sdk/lib" "$sdk/bin"
# Built in the source tree: the generated headers sit beside the others.
cp "$ssrc"/include/openssl/*.h "$sdk/include/openssl/"
cp "$ssrc"/libcrypto.dll.a "$ssrc"/libssl.dll.a "$sdk/lib/"
(cd "$ssrc" && cp $shlibs "$sdk/bin/")
mark_stage openssl
fi

# libzip, with zlib only and Windows' own crypto
if ! done_stage libzip; then
fetch libzip
lsrc=$(srcdir libzip)
cmake -S "$lsrc" -B "$work/libzip-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdk" -DBUILD_SHARED_LIBS=ON \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_INCLUDE_DIR="$sdk/include" -DZLIB_LIBRARY="$zlib_implib" >&2
cmake --build "$work/libzip-build" -j"$jobs" >&2
cmake --install "$work/libzip-build" >&2
mark_stage libzip
fi

# Qt: only what the program uses (core, gui, widgets, network, concurrent, test and the platform
# plugins: windows for the program, offscreen for tests). Left out: SQL, XML, printing, D-Bus,
# OpenGL, Vulkan, the Direct2D platform, bearer plugins, Markdown and ODF text, tablets (Debian's
# tarball lacks the header) and ICU; and, to keep a clean build short, the widgets, dialogs and
# formats the program never shows (graphics view, MDI, calendars, undo, the file, colour, font and
# input dialogs, GIF and ICO), state machines, FTP, the network disk cache, PDF writing, the tray
# icon, session management and TUIO touch.
if ! done_stage qt; then
fetch qtbase-opensource-src
qsrc=$(srcdir qtbase-opensource-src)
mkdir -p "$work/qt-build"
# The Vista style includes the input dialog's header whatever the configuration (its uses of it are
# guarded): guard the include too, so the input dialog can stay out.
vista=$qsrc/src/plugins/styles/windowsvista/qwindowsvistastyle_p_p.h
grep -q '^#if QT_CONFIG(inputdialog)' "$vista" ||
    sed -i 's|^#include <qinputdialog.h>$|#if QT_CONFIG(inputdialog)\n#include <qinputdialog.h>\n#endif|' "$vista"
[ -f "$work/qt-build/Makefile" ] || (cd "$work/qt-build" && "$qsrc/configure" -xplatform win32-g++ \
    -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -prefix "$sdk" -opensource -confirm-license -release -shared -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -no-sql-sqlite -no-sql-odbc -no-feature-tabletevent -no-feature-sql \
    -no-feature-xml -no-feature-printer -no-feature-bearermanagement -no-feature-direct2d \
    -no-feature-vulkan -no-feature-textmarkdownreader -no-feature-textmarkdownwriter \
    -no-feature-textodfwriter -no-gif -no-ico \
    -no-feature-graphicsview -no-feature-graphicseffect -no-feature-mdiarea -no-feature-calendarwidget \
    -no-feature-datetimeedit -no-feature-undocommand -no-feature-colordialog -no-feature-fontdialog \
    -no-feature-filedialog -no-feature-inputdialog -no-feature-errormessage -no-feature-wizard \
    -no-feature-progressdialog -no-feature-fontcombobox -no-feature-keysequenceedit -no-feature-lcdnumber \
    -no-feature-dial -no-feature-splashscreen -no-feature-columnview -no-feature-datawidgetmapper \
    -no-feature-syntaxhighlighter -no-feature-statemachine -no-feature-ftp -no-feature-networkdiskcache \
    -no-feature-pdf -no-feature-systemtrayicon -no-feature-sessionmanager -no-feature-tuiotouch \
    -openssl-linked OPENSSL_INCDIR="$sdk/include" OPENSSL_LIBDIR="$sdk/lib" "OPENSSL_LIBS=-lssl -lcrypto" >&2)
# A compile killed mid-way leaves an empty object that make takes as built; a resumed build remakes it.
find "$work/qt-build" -name '*.o' -size 0 -delete
make -C "$work/qt-build" -j"$jobs" >&2
make -C "$work/qt-build" install >&2
mark_stage qt
fi

cp "$work/toolchain.cmake" "$sdk/toolchain.cmake"
total=$(( before + $(date +%s) - start ))
{ cat "$work/taken.txt"; printf 'gcc=%s\nseconds=%s\n' "$v_gcc" "$total"; } > "$sdk/versions.txt"
touch "$sdk/.complete"
trap - EXIT
rm -rf "$work"
echo "Windows SDK built in $total s" >&2
echo "$sdk"
