#!/usr/bin/env bash
# Starts KORVANE for a first look. Without a display it runs under Xvfb and saves a screenshot.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
korvane=$build/app/korvane

if [ -n "${DISPLAY:-}" ]; then
    exec "$korvane"
fi

shot=$build/demo/korvane-demo.png
mkdir -p "$(dirname "$shot")"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    "$1" & app=$!
    xdotool search --sync --onlyvisible --name KORVANE >/dev/null
    sleep 2
    import -window root "$2"
    kill $app' _ "$korvane" "$shot"
echo "Screenshot: $shot"
