#!/usr/bin/env bash
# PNGs of the real program's main window in each state it reaches on its own and holds long enough
# to be seen, and of the updater's window, in Chinese, English and Spanish: the reference server, simulated devices and Xvfb.
# (The detection-successful state lasts 300 ms before the model application starts; the window
# comes back in the current-model state when the sample application ends.) Prints the folder.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/demo-env.sh"
out=$build/screenshots
rm -rf "$out"
mkdir -p "$out"

start_reference_server "$build"
trap 'kill $refserver_pid 2>/dev/null || true' EXIT
server_url=$KORVANE_SERVER_URL

# name  server  device version (- for none)  seconds after the window shows  [click x y [seconds after it]]
# server: yes; no (nobody on the port); offline (a name that does not resolve); error (an API root the
# server does not know: HTTP 404); stall (the same, and the retry clicked gets no answer)
scenarios=(
    "detecting yes - 0.3"
    "no-device yes - 4"
    "no-network offline - 4"
    "server-unreachable no - 4"
    "server-error error - 4"
    "server-connecting stall - 4 420 585 1"
    "current-model yes BOR4101V200 9"
    "firmware-offer yes AUR2001V100 5"
    "unsupported-device yes ZZZ0000V100 5"
    "firmware-updating yes AUR2001V100 5 347 585"
    "device-restarting yes AUR2001V100 5 347 585 9"
    "firmware-updated yes AUR2001V100 5 347 585 0.5"
    "device-no-access yes BOR4101V200 5"
    "device-busy yes BOR4101V200 5"
    "app-downloading yes BOR4101V200 7"
    "app-download-server-error yes BOR4101V200 6"
    "app-download-server-unreachable yes BOR4101V200 40"
)

# Faults on the reference server that a scenario needs: set before its run, cleared after it.
scenario_fault() {
    case $1 in
    app-downloading) echo "slow /files/apps/BORIN-410.zip 300 16" ;; # a package that takes a while
    app-download-server-error) echo "status /files/apps/BORIN-410.zip 500" ;;
    # Never answered: the download gives up after the stall time-out (30 s).
    app-download-server-unreachable) echo "stall /files/apps/BORIN-410.zip" ;;
    esac
}
set_fault() {
    curl -sf --cacert "$KORVANE_CA_FILE" --data-binary "$1" "${server_url%/api/}/_control" >/dev/null
}

shoot() {
    local lang=$1 name=$2 server=$3 version=$4 wait=$5 clickx=${6:-} clicky=${7:-} settle=${8:-3}
    local home
    home=$(mktemp -d)
    mkdir -p "$home/Documents"
    # A runtime folder of its own: the single-instance lock lives there.
    mkdir -m 700 "$home/run"
    local url=$server_url before_click=
    case $server in
    no) url=https://127.0.0.1:9/ ;;
    offline) url=https://korvane-server.invalid/api/ ;;
    error | stall) url=${server_url%/api/}/$server/ ;;
    esac
    # The retry's question is held unanswered, so that the state it shows stays.
    [ "$server" = stall ] && before_click="$(control_command 'stall /stall/*')"
    local devices=1
    [ "$version" = - ] && devices=0 && version=none
    # await: a line of the program's output after which the state shows (the click's settle time
    # then counts from it), for a state that comes at no fixed time and lasts a moment.
    # A node this user may not open (the notice with the fix opens over the window, so the whole
    # screen is taken), or one another process holds.
    local simflags=() program=() capture=window await=
    case $name in
    firmware-updated)
        # The device takes the whole update and comes back with the version its new firmware carries.
        simflags=(--updates) await='firmware update done' ;;
    device-no-access)
        simflags=(--no-access) capture=root
        # root opens any node whatever its mode: the program runs without that power, as a user would.
        [ "$(id -u)" -eq 0 ] && program=(setpriv --inh-caps=-dac_override,-dac_read_search
            --bounding-set=-dac_override,-dac_read_search) ;;
    device-busy) simflags=(--held) ;;
    esac
    local status=0
    HOME=$home XDG_CONFIG_HOME=$home/.config TMPDIR=$home XDG_RUNTIME_DIR=$home/run KORVANE_SERVER_URL=$url \
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
        shot=$1 wait=$2 clickx=$3 clicky=$4 capture=$5 settle=$6 before_click=$7 await=$8; shift 8
        # devsim ends the program when told "quit" on its input.
        stop=$(mktemp -u)
        (while [ ! -e "$stop" ]; do sleep 0.1; done; echo quit) | "$@" >"$shot.log" 2>&1 &
        run=$!
        for _ in $(seq 200); do
            win=$(xdotool search --onlyvisible --name KORVANE 2>/dev/null | head -n1) && [ -n "$win" ] && break
            sleep 0.05
        done
        if [ -z "$win" ]; then
            echo "no window for $shot (program output: $shot.log)" >&2
            touch "$stop"
            wait $run 2>/dev/null || true
            exit 1
        fi
        sleep "$wait"
        if [ -n "$clickx" ]; then
            eval "$before_click"
            xdotool mousemove --window "$win" "$clickx" "$clicky" click 1
            if [ -n "$await" ]; then
                for _ in $(seq 1800); do
                    grep -q "$await" "$shot.log" 2>/dev/null && break
                    sleep 0.1
                done
            fi
            sleep "$settle"
        fi
        # The window hides while a model application runs; take it once it is back.
        for _ in $(seq 100); do
            xdotool search --onlyvisible --name KORVANE >/dev/null 2>&1 && break
            sleep 0.1
        done
        if [ "$capture" = root ]; then import -window root "$shot"; else import -window "$win" "$shot"; fi
        touch "$stop"
        wait $run 2>/dev/null || true
        rm -f "$stop" "$shot.log"' _ "$out/$name-${lang%%_*}.png" "$wait" "$clickx" "$clicky" "$capture" "$settle" \
        "$before_click" "$await" umockdev-wrapper "$build/tools/devsim/devsim" --devices "$devices" --version "$version" "${simflags[@]}" -- \
        "${program[@]}" env LANG="$lang" LC_ALL="$lang" "$build/app/korvane" || status=$?
    [ "$server" = stall ] && eval "$(control_command 'clear /stall/*')"
    rm -rf "$home"
    return $status
}

# The command that sends a fault switch to the reference server.
control_command() {
    printf 'curl -sf --cacert %q --data %q %q >/dev/null' "$KORVANE_CA_FILE" "$1" "${server_url%/api/}/_control"
}

# The updater's window while the program it replaces still runs.
shoot_updater() {
    local lang=$1 home status=0
    home=$(mktemp -d)
    cp /bin/sleep "$home/korvane"
    "$home/korvane" 600 &
    local old=$!
    HOME=$home TMPDIR=$home XDG_RUNTIME_DIR=$home LANG="$lang" LC_ALL="$lang" \
        xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
        shot=$1; shift
        "$@" 2>/dev/null &
        run=$!
        win=
        for _ in $(seq 200); do
            win=$(xdotool search --onlyvisible --name KORVANE 2>/dev/null | head -n1) && [ -n "$win" ] && break
            sleep 0.05
        done
        [ -n "$win" ] && sleep 0.5 && import -window "$win" "$shot"
        kill $run 2>/dev/null || true
        wait $run 2>/dev/null || true
        [ -n "$win" ]' _ "$out/updater-waiting-${lang%%_*}.png" \
        "$build/tools/updater/korvane-updater" \
        "{\"macName\":\"KORVANE\",\"pcUrl\":\"${server_url%/api/}/files/korvane/KORVANE-V1.0.0.zip\"}" \
        "$home/korvane" "${server_url}api/v1/machine/saveCollectionDownloadLog" \
        "type=2&collectionName=KORVANE&originVersion=V1.0.0&equipmentId=0" || status=$?
    kill $old 2>/dev/null || true
    wait $old 2>/dev/null || true
    rm -rf "$home"
    return $status
}

failed=
for lang in ${KORVANE_SCREENSHOT_LANGS:-zh_CN.UTF-8 en_US.UTF-8 es_ES.UTF-8}; do
    for s in "${scenarios[@]}"; do
        fault=$(scenario_fault "${s%% *}")
        [ -z "$fault" ] || set_fault "$fault" || failed=1
        # A second try when the first did not get its window: xvfb-run -a can race another
        # run for the same display number.
        # shellcheck disable=SC2086
        shoot "$lang" $s || shoot "$lang" $s || failed=1
        [ -z "$fault" ] || set_fault clear || failed=1
    done
    shoot_updater "$lang" || shoot_updater "$lang" || failed=1
done
echo "Screenshots: $out"
[ -z "${failed:-}" ]
