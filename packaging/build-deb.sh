#!/usr/bin/env bash
# Builds the Debian package: a Release build of the program alone, in a build folder of its own,
# with Debian's flags (-O2 -g and hardening), then CPack, which strips the program and puts its debug
# information into a -dbgsym package. Prints the package's path.
#   packaging/build-deb.sh [build folder]     (default: build/package)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/package}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
fi
# The path-mapping flags only make the build folder's name vanish from debug information, which goes
# to the -dbgsym package; without them every checkout shares the compiler cache.
strip_maps() { sed -E 's/ ?-f(file|debug)-prefix-map=[^ ]*//g'; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS | strip_maps) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DKORVANE_TESTS=OFF \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "${launcher[@]}" >/dev/null
fi
# Progress to standard error: standard output carries only the package's path.
cmake --build "$out" --target korvane korvane-cli -- -j"$(nproc)" >&2

# Packed again only when the program or a packaged file changed since the last package.
deb=$(ls "$out"/korvane_*.deb 2>/dev/null | head -n1 || true)
if [ -n "$deb" ] && [ -z "$(find "$out/app/korvane" "$out/cli/korvane-cli" "$out/CPackConfig.cmake" "$out/packaging" "$root/packaging" \
    -newer "$deb" -print -quit)" ]; then
    echo "$deb"
    exit 0
fi
# One package in the folder, also after a change of version.
rm -f "$out"/korvane_*.deb "$out"/korvane-dbgsym_*.ddeb
(cd "$out" && cpack -G DEB >&2)
ls "$out"/korvane_*.deb
