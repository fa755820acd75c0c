#!/usr/bin/env bash
# Rebuilds the sample catalogue's binary files: button pictures, firmware files and application
# packages. Output is committed; run this only after changing it. Needs ImageMagick, zip, openssl.
set -euo pipefail
cd "$(dirname "$0")"
files=$PWD/files
rm -rf "$files"
mkdir -p "$files/covers" "$files/firmware" "$files/apps" "$files/korvane"

# Deterministic filler bytes: AES-CTR keystream of a fixed key, so reruns give the same files.
filler() { # seed size
    head -c "$2" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$1")" -iv 00000000000000000000000000000000
}
le32() { # value -> 4 little-endian bytes
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
# Image bytes must not contain a section marker by chance.
check_markers() { # file expected-count
    local n
    n=$(grep -a -o -E 'WDSP|WMCU|WPAN|DDSP|DMCU|DPAN' "$1" | wc -l)
    [ "$n" -eq "$2" ] || { echo "$1: $n markers, expected $2" >&2; exit 1; }
}

# Each MCU image opens with the version text the device runs it under (its 11 characters, as the
# version request answers them): the simulated device reports it once it has been flashed.
# Small firmware (no DSP image): "WMCU", start field, MCU image, "WPAN", start field, panel image.
small=$files/firmware/AUREL-200_V110.bin
{
    printf 'WMCU'; le32 0x08004000; printf 'AUR2001V110'; filler 1 989
    printf 'WPAN'; le32 0x08010000; filler 2 300
} >"$small"
check_markers "$small" 2

# Large firmware: "WDSP" and the DSP image up to offset 262,142, five unsent bytes, "WMCU" at
# offset 262,148 with its start field and image, then "WPAN" with start field and image.
large=$files/firmware/BORIN-410_V200.bin
{
    printf 'WDSP'; filler 3 262139
    printf '\0\0\0\0\0'
    printf 'WMCU'; le32 0x08004000; printf 'BOR4101V200'; filler 4 1989
    printf 'WPAN'; le32 0x08010000; filler 5 500
} >"$large"
check_markers "$large" 3
[ "$(head -c 262152 "$large" | tail -c 4)" = WMCU ] || { echo "MCU marker misplaced" >&2; exit 1; }

# Button pictures, 172x64: normal and hover.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
cover() { # name background text-colour file
    convert -size 172x64 "xc:$2" -fill "$3" -font "$font" -pointsize 20 -gravity center \
        -annotate 0 "$1" -define png:exclude-chunks=date,time +set date:create +set date:modify "$4"
}
cover AUREL-200 '#1f4e8c' white "$files/covers/aurel-200-normal.png"
cover AUREL-200 '#e8eef7' '#1f4e8c' "$files/covers/aurel-200-hover.png"
cover BORIN-410 '#2f6b3a' white "$files/covers/borin-410-normal.png"
cover BORIN-410 '#e6f2e8' '#2f6b3a' "$files/covers/borin-410-hover.png"
cover CASSIA-8 '#7a3b12' white "$files/covers/cassia-8.png"

# Application packages: the executable <macName>.exe at the root, plus a resource folder.
package() { # macName version
    local stage
    stage=$(mktemp -d)
    mkdir -p "$stage/$1-res"
    cat >"$stage/$1.exe" <<SCRIPT
#!/bin/sh
# $1 $2 sample application: notes how it was started and, when a test asks, stays until released.
if [ -n "\${KORVANE_MODEL_APP_LOG:-}" ]; then
    printf '%s\n' "$1" "\$@" >>"\$KORVANE_MODEL_APP_LOG"
fi
if [ -n "\${KORVANE_MODEL_APP_HOLD:-}" ]; then
    read -r _ <"\$KORVANE_MODEL_APP_HOLD"
fi
exit 0
SCRIPT
    chmod 755 "$stage/$1.exe"
    printf '%s %s\n' "$1" "$2" >"$stage/$1-res/version.txt"
    chmod 644 "$stage/$1-res/version.txt"
    find "$stage" -exec touch -d '2026-01-01 00:00:00 UTC' {} +
    (cd "$stage" && zip -q -X -r "$files/apps/$1.zip" "$1.exe" "$1-res")
    rm -rf "$stage"
}
package AUREL-200 V2.1.0
package BORIN-410 V1.3.2
package CASSIA-8 V1.0.0

# The program's own update download.
stage=$(mktemp -d)
printf 'KORVANE V1.0.0 update package (sample)\n' >"$stage/README.txt"
touch -d '2026-01-01 00:00:00 UTC' "$stage/README.txt"
(cd "$stage" && zip -q -X "$files/korvane/KORVANE-V1.0.0.zip" README.txt)
rm -rf "$stage"
echo "catalogue files written to $files"
