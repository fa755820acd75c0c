#!/usr/bin/env bash
# KORVANE: one entry point for newcomers and CI.
#   ./run.sh test         install what is missing, build, run every test
#   ./run.sh demo         install, build, start the program (under Xvfb with a screenshot when there is no display)
#   ./run.sh screenshots  install, build, and save PNGs of the window in each state and language
#   ./run.sh build        install and build only
#   ./run.sh package      install, and build the Debian package into build/package/
#   ./run.sh windows      build the Windows SDK once, cross-build, and pack KORVANE-Setup-<version>.exe
#   ./run.sh test-windows cross-build, run the Windows suites under Wine, and try the installer there
#   ./run.sh tsan         the suites labelled `threads` under ThreadSanitizer, in build-tsan/
#   ./run.sh asan         the suites under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   ./run.sh check        asan, then tsan
#   ./run.sh fuzz         the libFuzzer targets side by side, a minute each, from their corpora (build-fuzz/)
#   ./run.sh format       clang-format's check of every C++ file
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
build=${KORVANE_BUILD_DIR:-$root/build}

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
    libudev-dev libzip-dev libssl-dev libfontconfig-dev libcpp-httplib-dev
    umockdev libumockdev-dev
    fonts-wqy-microhei fonts-dejavu-core xvfb xauth xdotool imagemagick
    openssl curl ccache lld libarchive-tools unzip dbus-daemon
    lintian desktop-file-utils appstream x11-utils udev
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

# The Windows build: mingw-w64 against an SDK built from Debian's sources, tested under Wine.
windows_build=${KORVANE_WINDOWS_BUILD_DIR:-$root/build-windows}
windows_packages=(mingw-w64 wine64 wine nsis xvfb xauth dpkg-dev)

build_windows() {
    packages+=("${windows_packages[@]}")
    install_packages
    local sdk launcher=()
    sdk=$("$root/tools/windows/build-sdk.sh" | tail -1)
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
    fi
    # libzip's pkg-config file, not the build machine's.
    export PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig:$sdk/share/pkgconfig
    if [ ! -f "$windows_build/build.ninja" ]; then
        # Catalogues are compiled by the build machine's lrelease: the .qm format is the same.
        cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$sdk/toolchain.cmake" -DCMAKE_PREFIX_PATH="$sdk" \
            -DQt5LinguistTools_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools \
            -DKORVANE_WINDOWS_SDK="$sdk" -DKORVANE_HOST_BUILD_DIR="$build" "${launcher[@]}" >/dev/null
    fi
    cmake --build "$windows_build" -- -j"$(nproc)"
    windows_sdk=$sdk
}

# The suites under Wine, then the installer end to end: installed silently, started in each language
# against the reference server (screenshots in build-windows/screenshots), uninstalled.
# A suite with simulated devices that fails gets one more run, as its timing depends on Wine and on
# the machine's load; the failed run's output stays in the log.
run_windows_tests() {
    (cd "$windows_build" && ctest --output-on-failure -j"$(nproc)" -LE '^devices$' "$@")
    (cd "$windows_build" && ctest --output-on-failure -j"$(nproc)" -L '^devices$' --repeat until-pass:2 "$@")
    local setup
    setup=$("$root/tools/windows/package.sh" "$windows_build" "$windows_sdk" "$windows_build/dist" | tail -1)
    KORVANE_WINE_DIR=$windows_build/wine "$root/tools/windows/smoke.sh" "$setup" "$build" "$windows_build/screenshots"
}

# Twice as many suites as processors: most of a suite's time is spent waiting on a simulated device,
# a server, a child process or a timer (the whole suite keeps two processors busy a fifth of its
# time), and every wait is bounded by a condition, not a sleep. The sanitizer legs, which keep the
# processors busy, run one per processor. KORVANE_TEST_JOBS overrides it.
test_jobs=${KORVANE_TEST_JOBS:-$(($(nproc) * 2))}
sanitizer_jobs=${KORVANE_TEST_JOBS:-$(nproc)}
run_tests() {
    cd "$build"
    local log status=0
    log=$(mktemp)
    ctest --output-on-failure -j"$test_jobs" "$@" 2>&1 | tee "$log" || status=$?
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

# A compiler cache shared by every checkout and every build folder, as in build(): the sanitizer
# legs hit it for whatever they compiled before, on this machine or in another clone.
sanitizer_launcher=()
if command -v ccache >/dev/null; then
    sanitizer_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Configures a sanitizer or fuzzing build folder once: $1 the folder, then CMake options.
configure_checked() {
    local dir=$1
    shift
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${sanitizer_launcher[@]}" "$@" >/dev/null
    fi
}

# The suites labelled `threads`, where threads meet (the link thread, the GUI thread closing its
# device, the simulator's device thread, the start-up and font configuration threads, the
# updater's start, the ZIP library's first load and the extractor's workers), built with
# ThreadSanitizer into a folder of their own: only they and the programs they start are built.
run_tsan() {
    local tsan=${KORVANE_TSAN_BUILD_DIR:-$root/build-tsan}
    configure_checked "$tsan" -DKORVANE_SANITIZE=thread
    cmake --build "$tsan" --target suites-threads -- -j"$(nproc)"
    (
        export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1"
        build=$tsan test_jobs=$sanitizer_jobs
        run_tests -L '^threads$' "$@"
    )
}

# The suites of the labels in KORVANE_ASAN_LABELS (folders of tests/) built with AddressSanitizer
# (leaks included) and UndefinedBehaviorSanitizer, which stops a suite at its first finding. The
# program, updater, simulator and server that suites start are the sanitized ones of the same
# build folder; nothing else is built. By default the suites below the window and the command line;
# `KORVANE_ASAN_LABELS=all` adds the window's (app, widgets, ui, packaging), whose suites the build
# folder gives the full unwinder and longer waits (tests/KorvaneTest.cmake). All run in one CTest
# run, so the longest start first and no processor idles between groups.
asan_labels=${KORVANE_ASAN_LABELS:-core device net platform tools flows cli}
run_asan() {
    local asan=${KORVANE_ASAN_BUILD_DIR:-$root/build-asan} targets=() label
    [ "$asan_labels" = all ] && asan_labels="core device net platform tools flows cli app widgets ui packaging"
    for label in $asan_labels; do
        targets+=("suites-$label")
    done
    configure_checked "$asan" -DKORVANE_SANITIZE=address
    cmake --build "$asan" --target "${targets[@]}" -- -j"$(nproc)"
    (
        # verify_asan_link_order=0: umockdev-wrapper preloads its library ahead of the sanitizer's.
        export ASAN_OPTIONS="detect_leaks=1 verify_asan_link_order=0"
        export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
        build=$asan test_jobs=$sanitizer_jobs
        run_tests -L "^(${asan_labels// /|})\$" "$@"
    )
}

# Each libFuzzer target for KORVANE_FUZZ_SECONDS (60) from its corpus in tests/fuzz, built with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer. What a run finds is added to a corpus in
# the build folder, never to the tree's; a crash leaves its input in build-fuzz/crashes and fails.
fuzz_targets=(fuzz_assembler fuzz_firmware fuzz_server_reply)
# Qt 5.15's JSON parser leaks on some malformed documents (its own allocations, unreachable after
# QJsonDocument::fromJson returns), and its frames cannot be told apart without the slow unwinder:
# the reply fuzzer checks memory errors, not leaks. The net suites check our leaks there.
declare -A fuzz_asan_options=([fuzz_server_reply]=detect_leaks=0)
run_fuzz() {
    local fuzz=${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz} seconds=${KORVANE_FUZZ_SECONDS:-60} target status=0 failed=0
    local -A pids=()
    CC=clang CXX=clang++ configure_checked "$fuzz" -DKORVANE_FUZZ=ON
    cmake --build "$fuzz" --target fuzzers -- -j"$(nproc)"
    mkdir -p "$fuzz/crashes"
    # The targets run side by side, each for the whole time: the leg takes one period, not three.
    echo "Fuzzing ${fuzz_targets[*]} for $seconds s each, side by side"
    for target in "${fuzz_targets[@]}"; do
        local found=$fuzz/corpus/$target dict=() binary
        binary=$(find "$fuzz/tests" -type f -name "$target" -perm -u+x | head -1)
        mkdir -p "$found"
        [ -f "$root/tests/fuzz/$target.dict" ] && dict=(-dict="$root/tests/fuzz/$target.dict")
        # Inputs up to 4 KiB: the large firmware files' fixed offsets are the suites' business.
        ASAN_OPTIONS=${fuzz_asan_options[$target]:-} "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$fuzz/crashes/$target-" "${dict[@]}" \
            "$found" "$root/tests/fuzz/$target" >"$fuzz/$target.log" 2>&1 &
        pids[$target]=$!
    done
    for target in "${fuzz_targets[@]}"; do
        if ! wait "${pids[$target]}"; then
            status=1
            failed=$((failed + 1))
            echo "$target failed:"
            grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "$fuzz/$target.log" | head -20
        fi
        echo "$target: $(grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$fuzz/$target.log" | tail -1 || true)"
    done
    echo "fuzz: $((${#fuzz_targets[@]} - failed)) passed, $failed failed"
    return "$status"
}

# clang-format over every C++ file the tree tracks: the first violation fails.
run_format() {
    local files
    mapfile -t files < <(git -C "$root" ls-files '*.cpp' '*.h')
    (cd "$root" && clang-format --dry-run --Werror "${files[@]}")
    echo "format: ${#files[@]} files checked"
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
    windows) build_windows; "$root/tools/windows/package.sh" "$windows_build" "$windows_sdk" "$root/dist" ;;
    test-windows) install_packages; build; build_windows; run_windows_tests "$@" ;;
    tsan) install_packages; run_tsan "$@" ;;
    asan) install_packages; run_asan "$@" ;;
    check) install_packages; run_asan "$@"; run_tsan ;;
    fuzz) packages+=(clang libclang-rt-14-dev); install_packages; run_fuzz ;;
    format) packages+=(clang-format); install_packages; run_format ;;
    *) echo "usage: $0 test|demo|screenshots|build|package|windows|test-windows|tsan|asan|check|fuzz|format" >&2; exit 2 ;;
esac
