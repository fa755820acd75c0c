#!/usr/bin/env bash
# KORVANE's main job on this machine: the reference server with the sample catalogue, a simulated
# device on an emulated USB bus, and the real window. Without a display it runs under Xvfb and
# saves a screenshot of the window.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/demo-env.sh"

# The demo keeps its settings and documents apart from the user's own.
demo=$build/demo
export HOME=$demo/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME"

start_reference_server "$build"
trap 'kill $refserver_pid 2>/dev/null || true' EXIT
echo "Reference server: $KORVANE_SERVER_URL"

version=${KORVANE_DEMO_DEVICE_VERSION:-AUR2001V100}
# The device takes an update as a real one does and comes back running the new firmware's version.
devsim=(umockdev-wrapper "$build/tools/devsim/devsim" --version "$version" --updates --)

if [ -n "${DISPLAY:-}" ]; then
    echo "Simulated device answers version $version. Type plug, unplug, restart or quit and Enter."
    "${devsim[@]}" "$build/app/korvane"
    exit
fi

shot=$demo/korvane-demo.png
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    shot=$1; shift
    # devsim ends the program when told "quit" on its input.
    stop=$(mktemp -u)
    (while [ ! -e "$stop" ]; do sleep 0.1; done; echo quit) | "$@" &
    run=$!
    win=
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --name KORVANE 2>/dev/null | head -n1) && [ -n "$win" ] && break
        sleep 0.2
    done
    # The model list, then the device detection and the server'"'"'s answer.
    sleep 6
    # The window alone, not the whole virtual screen around it.
    if [ -n "$win" ]; then import -window "$win" "$shot"; else echo "no window to take" >&2; fi
    touch "$stop"
    wait $run 2>/dev/null || true
    rm -f "$stop"' _ "$shot" "${devsim[@]}" "$build/app/korvane"
echo "Screenshot: $shot"
