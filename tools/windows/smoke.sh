#!/usr/bin/env bash
# The installer end to end under Wine: installs KORVANE silently for the user, starts the installed
# program against the reference server in each interface language with a simulated device attached
# (Wine inside the emulated USB bus of the Linux build's devsim), saves a screenshot of each, checks
# that the program fetched its model pictures over HTTPS and identified the device (its firmware
# query names the device's model and version), and uninstalls.
#   smoke.sh SETUP.exe LINUX_BUILD_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
setup=$(realpath "$1")
host_build=$(realpath "$2")
out=$(mkdir -p "$3" && realpath "$3")
work=$(mktemp -d /tmp/korvane-smoke.XXXXXX)

SERVER_PID=
XVFB_PID=
cleanup() {
    WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    exec 7>&- || true
    rm -rf "$work"
}
trap cleanup EXIT

# The prefix Wine's HID bus reads hidraw nodes in (its SDL bus off).
template=$(wine_device_template_dir)
wine_device_template "$template"
export WINEPREFIX=$work/prefix
wine_prefix_copy "$template" "$WINEPREFIX" "$work/home"
wine_xvfb "$work"

echo "installing $(basename "$setup") ($(du -h "$setup" | cut -f1))"
start=$(date +%s)
wine "$setup" /S
wineserver -w
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/* | grep -v Public | head -1)
installed=$user_dir/AppData/Local/Programs/KORVANE
[ -f "$installed/korvane.exe" ] || { echo "not installed in $installed" >&2; exit 1; }
wine "$installed/korvane-cli.exe" --version </dev/null | grep -q V1.0.0 || { echo "korvane-cli.exe does not run" >&2; exit 1; }
# Wine's HID bus must start inside the emulated USB bus below: this Wine ends first, as the installer's did.
wineserver -w
[ -f "$installed/platforms/qwindows.dll" ] || { echo "no platform plugin" >&2; exit 1; }
ls "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KORVANE/"*.lnk >/dev/null
echo "installed in $(( $(date +%s) - start )) s: $(ls "$installed" | tr '\n' ' ')"

# The reference server, with its standard input held open on a pipe.
mkfifo "$work/server-in"
"$host_build/tools/server/korvane-refserver" --catalogue "$here/../server/catalogue" --port 0 \
    --pki-dir "$work/pki" --record "$work/records.jsonl" --stdin --tls good < "$work/server-in" > "$work/server-out" 2>/dev/null &
SERVER_PID=$!
exec 7>"$work/server-in"
for n in $(seq 100); do grep -q '^listening ' "$work/server-out" && break; sleep 0.1; done
url=$(awk '/^listening /{print $2; exit}' "$work/server-out")
ca=$(sed -n 's/^listening .* ca=\(.*\)$/\1/p' "$work/server-out" | head -1)
echo "server $url"

# A device whose firmware the server offers to update: the window stays on the offer, which names
# the model, until someone answers it.
version=BOR4101V100
for lang in zh_CN es_ES en_US; do
    rm -rf "$work/home/Documents/VEX_DSP_APP"
    shot=$out/windows-device-$lang.png
    : > "$work/records.jsonl"
    # Every Wine process starts inside the emulated bus and is ended before the bus goes.
    LANG=$lang.UTF-8 LC_ALL=$lang.UTF-8 KORVANE_SERVER_URL=$url KORVANE_CA_FILE=$(winpath "$ca") \
        umockdev-wrapper "$host_build/tools/devsim/devsim" --devices 1 --version "$version" -- \
        sh -c 'wine "$1" & sleep "$2"; import -window root "$3"; wineserver -k; wait' smoke \
        "$installed/korvane.exe" "${KORVANE_SMOKE_WAIT:-25}" "$shot" </dev/null 2>"$work/devsim-$lang.log"
    covers=$(ls "$work/home/Documents/VEX_DSP_APP/image" 2>/dev/null | wc -l)
    echo "$lang: screenshot $shot, $covers model pictures fetched"
    [ "$covers" -gt 0 ] || { echo "the program did not reach the server" >&2; exit 1; }
    grep -q "firmwareVersion=$version" "$work/records.jsonl" ||
        { echo "the program did not identify the device" >&2; cat "$work/devsim-$lang.log" >&2; exit 1; }
    echo "$lang: the device was identified (firmware query for $version)"
done

wine "$installed/Uninstall.exe" /S
wineserver -w
sleep 2
if [ -e "$installed/korvane.exe" ] || [ -e "$installed/korvane-cli.exe" ]; then
    echo "uninstall left the program behind" >&2
    exit 1
fi
echo "uninstalled"
