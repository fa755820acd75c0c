# Sourced by the demo and the screenshot scripts: starts the reference server with the sample
# catalogue and exports what the program needs to reach it.
#   start_reference_server BUILD_DIR   sets KORVANE_SERVER_URL, KORVANE_CA_FILE and refserver_pid
start_reference_server() {
    local build=$1
    local out
    out=$(mktemp)
    "$build/tools/server/korvane-refserver" >"$out" 2>/dev/null &
    refserver_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening ' "$out" && break
        sleep 0.1
    done
    local line
    line=$(grep '^listening ' "$out" || true)
    rm -f "$out"
    if [ -z "$line" ]; then
        echo "the reference server did not start" >&2
        return 1
    fi
    KORVANE_SERVER_URL=$(echo "$line" | awk '{print $2}')
    KORVANE_CA_FILE=$(echo "$line" | sed -n 's/.* ca=\([^ ]*\).*/\1/p')
    export KORVANE_SERVER_URL KORVANE_CA_FILE
}
