#!/usr/bin/env bash
# KORVANE: one entry point for newcomers and CI.
#   ./run.sh test         install what is missing, build, run every test
#   ./run.sh demo         install, build, start the program (under Xvfb with a screenshot when there is no display)
#   ./run.sh screenshots  install, build, and save PNGs of the window in each state and language
#   ./run.sh build        install and build only
#   ./run.sh package      install, and build the Debian package into build/package/
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=${KORVANE_BUILD_DIR:-$root/build}

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
    libudev-dev libzip-dev libssl-dev libcpp-httplib-dev
    umockdev libumockdev-dev
    fonts-wqy-microhei xvfb xauth xdotool imagemagick
    openssl curl ccache libarchive-tools unzip
    lintian desktop-file-utils appstream x11-utils
)

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
    local launcher=()
    # One compiler cache for every checkout of the tree: paths below the checkout are hashed relative to it.
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
    fi
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    fi
    cmake --build "$build" -- -j"$(nproc)"
}

build_package() {
    local deb
    deb=$("$root/packaging/build-deb.sh" "$build/package")
    echo "Package: $deb ($(du -k "$deb" | cut -f1) KiB)"
}

run_tests() {
    cd "$build"
    local log status=0
    log=$(mktemp)
    ctest --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log" || status=$?
    slowest_suites "$log"
    rm -f "$log"
    return "$status"
}

# The five suites that kept the run longest, then ctest's verdict again so that it stays the last line.
slowest_suites() {
    echo "Slowest suites:"
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$1" |
        sort -rn | head -5 | awk '{ printf "  %7.1f s  %s\n", $1, $2 }'
    grep -E '^[0-9]+% tests passed' "$1" | tail -1 || true
}

run_demo() {
    exec "$root/tools/demo.sh" "$build"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    # The package is built before the suites, so its compiler jobs do not compete with them.
    test) install_packages; build; build_package; run_tests "$@" ;;
    demo) install_packages; build; run_demo "$@" ;;
    screenshots) install_packages; build; "$root/tools/screenshots.sh" "$build" ;;
    build) install_packages; build ;;
    package) install_packages; build_package ;;
    *) echo "usage: $0 test|demo|screenshots|build|package" >&2; exit 2 ;;
esac
