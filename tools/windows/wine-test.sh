#!/usr/bin/env bash
# Runs one Windows test program under Wine, as CTest calls it:
#   wine-test.sh [--display] NAME PROGRAM.exe [ARGS...]
# in a private prefix copied from the build's template, with its own documents, downloads and
# temporary folders, and with a private X server when --display is given (the Windows platform
# plugin needs one). QtTest writes to a file under Wine (its console output goes nowhere), so the
# log is written to a file and shown afterwards; the exit code is the test program's.
# Needs KORVANE_SDK and KORVANE_WINE_DIR in the environment.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

display=
if [ "${1:-}" = --display ]; then
    display=1
    shift
fi
name=$1
program=$2
shift 2
# The Windows platform plugin on the private X server, whatever the caller's shell chose.
[ -n "$display" ] && unset QT_QPA_PLATFORM

: "${KORVANE_SDK:?}" "${KORVANE_WINE_DIR:?}"
wine_setup "$KORVANE_SDK"
wine_template "$KORVANE_WINE_DIR/template"
run=$KORVANE_WINE_DIR/runs/$name
rm -rf "$run"
mkdir -p "$run"
export WINEPREFIX=$run/prefix
wine_prefix_copy "$KORVANE_WINE_DIR/template" "$WINEPREFIX" "$run/home"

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
timeout --kill-after=10 "$limit" wine "$program" -o "$(winpath "$log"),txt" "$@"
rc=$?
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "$name: still running after $limit s; ended, with its Wine processes" >&2
else
    timeout 60 wineserver -w
fi
if [ -f "$log" ]; then
    cat "$log"
else
    echo "$name: no test log (exit code $rc; a missing DLL shows with WINEDEBUG=err+module)" >&2
    [ "$rc" -eq 0 ] && rc=1
fi
exit "$rc"
