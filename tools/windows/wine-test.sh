#!/usr/bin/env bash
# Runs one Windows test program under Wine, as CTest calls it:
#   wine-test.sh [--display] [--devices] NAME PROGRAM.exe [ARGS...]
# in a private prefix copied from the build's template, with its own documents, downloads and
# temporary folders, and with a private X server when --display is given (the Windows platform
# plugin needs one). QtTest writes to a file under Wine (its console output goes nowhere), so the
# log is written to a file and shown afterwards; the exit code is the test program's.
# --devices: Wine runs inside an emulated USB bus whose simulated devices the program adds and
# drives through the simulator's request port (KORVANE_DEVSIM); Wine's standard error is shown when
# the suite fails.
# Needs KORVANE_SDK and KORVANE_WINE_DIR in the environment, and KORVANE_HOST_BUILD for --devices.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

display=
devices=
while :; do
    case "${1:-}" in
        --display) display=1; shift ;;
        --devices) devices=1; shift ;;
        *) break ;;
    esac
done
name=$1
program=$2
shift 2
# The Windows platform plugin on the private X server, whatever the caller's shell chose.
[ -n "$display" ] && unset QT_QPA_PLATFORM

: "${KORVANE_SDK:?}" "${KORVANE_WINE_DIR:?}"
wine_setup "$KORVANE_SDK"
template=$KORVANE_WINE_DIR/template
if [ -n "$devices" ]; then
    template=$(wine_device_template_dir)
    wine_device_template "$template" || { echo "$name: cannot prepare the Wine prefix for devices" >&2; exit 1; }
else
    wine_template "$template"
fi
run=$KORVANE_WINE_DIR/runs/$name
rm -rf "$run"
mkdir -p "$run"
export WINEPREFIX=$run/prefix
wine_prefix_copy "$template" "$WINEPREFIX" "$run/home"

XVFB_PID=
BRIDGE_PID=
cleanup() {
    wineserver -k >/dev/null 2>&1
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    [ -n "$BRIDGE_PID" ] && kill "$BRIDGE_PID" 2>/dev/null
}
trap cleanup EXIT

# The Linux reference server, reached through its bridge (RefServer's link program connects there).
bridge=${KORVANE_HOST_BUILD:+$KORVANE_HOST_BUILD/tools/windows/korvane-refserver-bridge}
if [ -n "$bridge" ] && [ -x "$bridge" ]; then
    "$bridge" "$KORVANE_HOST_BUILD/tools/server/korvane-refserver" > "$run/bridge" &
    BRIDGE_PID=$!
    for n in $(seq 100); do
        grep -q '^bridge ' "$run/bridge" 2>/dev/null && break
        sleep 0.1
    done
    KORVANE_REFSERVER_BRIDGE=$(awk '/^bridge /{print $2; exit}' "$run/bridge")
    export KORVANE_REFSERVER_BRIDGE
fi
if [ -n "$display" ]; then
    wine_xvfb "$run" || { echo "Xvfb did not start" >&2; exit 1; }
else
    unset DISPLAY
fi

log=$run/log.txt
# A hung suite is ended here, before CTest's own time-out kills this script and leaves the prefix's
# Wine processes running.
limit=${KORVANE_WINE_TIMEOUT:-280}
if [ -n "$devices" ]; then
    # Every Wine process starts inside the emulated bus (the program first, then wineserver and the
    # device host it starts) and is ended before the bus goes: otherwise they outlive it and read a
    # sysfs that is gone.
    timeout --kill-after=10 "$limit" umockdev-wrapper "$KORVANE_HOST_BUILD/tools/devsim/devsim" --devices 0 \
        --control -- sh -c 'wine "$@"; rc=$?; wineserver -k; exit $rc' wine "$program" \
        -o "$(winpath "$log"),txt" "$@" </dev/null 2>"$run/wine-stderr"
    rc=$?
else
    timeout --kill-after=10 "$limit" wine "$program" -o "$(winpath "$log"),txt" "$@"
    rc=$?
fi
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "$name: still running after $limit s; ended, with its Wine processes" >&2
else
    timeout 60 wineserver -w
fi
if [ -n "$devices" ] && [ "$rc" -ne 0 ] && [ -s "$run/wine-stderr" ]; then
    echo "--- Wine's standard error (last 200 lines) ---"
    tail -200 "$run/wine-stderr"
    echo "---"
fi
if [ -f "$log" ]; then
    cat "$log"
else
    echo "$name: no test log (exit code $rc; a missing DLL shows with WINEDEBUG=err+module)" >&2
    [ "$rc" -eq 0 ] && rc=1
fi
exit "$rc"
