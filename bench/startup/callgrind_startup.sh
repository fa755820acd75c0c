#!/usr/bin/env bash
# Instruction counts of start-up under callgrind, which stay the same however busy the machine is:
#   to the first frame (the first flush of the window's backing store): korvane beside the bare window;
#   to the model list built, against the reference server over HTTPS: korvane beside curl making the
#   same requests on one connection.
# With --top, the costliest parts of korvane's first frame on the window's thread follow, then those
# of the way on to the model list (the other threads' among them).
#
#   bench/startup/callgrind_startup.sh BUILD_DIR [--top]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [--top]}" && pwd)
top=${2:-}
korvane=$build/app/korvane
bare=$build/bench/startup/bare_window
server=$build/tools/server/korvane-refserver
work=$(mktemp -d)
trap 'kill "${server_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

# Runs a program in a fresh home of its own; called in the background, it becomes that program.
environment() {
    local home=$1
    mkdir -p "$home/run" && chmod 700 "$home/run"
    exec env -u LC_ALL -u LANGUAGE HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home" \
        XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
        QT_LOGGING_RULES='*.debug=false;korvane.app.debug=true;korvane.ui.debug=true' "${@:2}"
}

total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'; }

# Runs a program under callgrind until its first frame is out, a file for each thread; prints the
# stem of those files (STEM-01 is the window's thread).
first_frame() {
    local name=$1 program=$2 home=$work/$1
    environment "$home" KORVANE_SERVER_URL=https://127.0.0.1:9/ \
        valgrind --tool=callgrind --separate-threads=yes --dump-after='QBackingStore::flush*' \
        --callgrind-out-file="$work/$name.%p" "$program" >"$work/$name.log" 2>&1 &
    local pid=$!
    for _ in $(seq 600); do [ -f "$work/$name.$pid.1-01" ] && break; sleep 0.2; done
    sleep 1
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    echo "$work/$name.$pid.1"
}

# Instructions of every thread's file of a stem, and the font configuration's reading: on Linux
# korvane reads it on a thread of its own that ends before the first frame, and callgrind writes
# such a thread's counts only when the program ends, under a number later threads reuse.
all_threads() {
    local sum=0 file
    for file in "$1"-*; do sum=$((sum + $(total "$file"))); done
    for file in "${1%.1}"-*; do
        [ -f "$file" ] || continue
        sum=$((sum + $(callgrind_annotate --inclusive=yes "$file" 2>/dev/null |
            awk '/:FcInit \[/ { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }')))
    done
    echo "$sum"
}

k=$(first_frame korvane "$korvane")
b=$(first_frame bare "$bare")
kw=$(total "$k-01"); kt=$(all_threads "$k"); bt=$(all_threads "$b")
# Work korvane has other threads do meanwhile (the TLS set-up) holds the first frame back only
# where no other processor core is free.
printf 'instructions to the first frame: korvane %s on the window'"'"'s thread, %s in all threads; bare window %s; ratio %.2f (all threads %.2f)\n' \
    "$kw" "$kt" "$bt" "$(echo "$kw / $bt" | bc -l)" "$(echo "$kt / $bt" | bc -l)"

# The model list: korvane from start to the list built, curl from start to end. korvane's part
# from its first frame on is cut in the same run: a dump at every flush of the window (the first
# one is the first frame) and one where the list has been built, not when its log line is seen (the
# program goes on painting the new buttons meanwhile, a varying share of which would count).
coproc SERVER { exec "$server" --stdin --pki-dir "$work/pki" 2>/dev/null; }
server_pid=$SERVER_PID
read -r line <&"${SERVER[0]}"
url=$(echo "$line" | awk '{print $2}')
home=$work/list
environment "$home" KORVANE_SERVER_URL="$url" KORVANE_CA_FILE="$work/pki/ca.pem" \
    valgrind --tool=callgrind --dump-after='QBackingStore::flush*' --dump-after='MainWindow::BuildModelList*' \
    --callgrind-out-file="$work/list.%p" "$korvane" >"$work/list.log" 2>&1 &
pid=$!
built=
for _ in $(seq 900); do
    built=$(grep -l 'Trigger: .*BuildModelList' "$work/list.$pid".* 2>/dev/null | head -1 || true)
    [ -n "$built" ] && break
    sleep 0.2
done
sleep 1
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
lt=0; lf=0
for n in $(seq "${built##*.}"); do
    part=$(total "$work/list.$pid.$n")
    lt=$((lt + part))
    [ "$n" = 1 ] && lf=$part
done
query="${url}api/v1/machine/collectionInfo?type=2&langMark=en&name=KORVANE"
args=(--silent --fail --cacert "$work/pki/ca.pem" -o /dev/null "$query")
for cover in $(curl --silent --cacert "$work/pki/ca.pem" "$query" | grep -o '"https://[^"]*\.png"' | tr -d '"' | awk '!seen[$0]++'); do
    args+=(-o /dev/null "$cover")
done
valgrind --tool=callgrind --callgrind-out-file="$work/curl.out" curl "${args[@]}" 2>/dev/null
ct=$(total "$work/curl.out")
printf 'instructions to the model list built (%d requests): korvane %s, of which after the first frame %s; curl %s, ratio of the list part %.2f\n' \
    $(((${#args[@]} - 7) / 3 + 1)) "$lt" "$((lt - lf))" "$ct" "$(echo "($lt - $lf) / $ct" | bc -l)"

if [ "$top" = --top ]; then
    echo "korvane's first frame, inclusive instructions of its parts:"
    callgrind_annotate --inclusive=yes "$k-01" 2>/dev/null >"$work/inclusive"
    for part in '_dl_start ' 'QApplication::QApplication(int' 'MainWindow::MainWindow(' 'QMainWindow::QMainWindow(' \
        'Ui_MainWindow::setupUi' 'QWidget::setVisible' 'QPixmap::load(' 'QIcon::addFile' \
        'QApplication::exec' 'fitText(' 'QFontDatabase::load('; do
        grep -F "$part" "$work/inclusive" | grep -m1 -F '[' | awk -v p="$part" '{ printf "  %14s  %s\n", $1, p }' || true
    done
    echo "korvane from its first frame to the model list built, inclusive instructions of its parts:"
    for n in $(seq 2 "${built##*.}"); do
        callgrind_annotate --inclusive=yes "$work/list.$pid.$n" 2>/dev/null
    done >"$work/list-inclusive"
    for part in 'loadServerSettings(' 'loadServerSettingsInBackground(' 'QSslSocket::supportsSsl(' \
        'QSslCertificate::fromPath(' 'applicationIcon(' 'CheckUpgrade::queryCollectionInfo' \
        'QNetworkAccessManager::QNetworkAccessManager(' 'QSslSocket::startClientEncryption' 'QThread::run(' \
        'CheckUpgrade::handleGetReply' 'MainWindow::BuildModelList' 'loadPicture(' 'QWidgetPrivate::drawWidget('; do
        # The first line of the part in each dump, summed.
        awk -v p="$part" '/PROGRAM TOTALS/ { dump++ }
            index($0, p) && index($0, "[") && !(dump in got) { gsub(",", "", $1); sum += $1; got[dump] = 1 }
            END { if (sum) printf "  %14d  %s\n", sum, p }' "$work/list-inclusive"
    done
fi
