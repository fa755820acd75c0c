#!/bin/sh
# Paints the committed PNG sizes of the application icon from korvane.svg (needs rsvg-convert,
# from librsvg2-bin). Run after changing the drawing; the build itself never renders.
set -eu
cd "$(dirname "$0")"
# The sizes the build installs and embeds, as the top CMakeLists.txt lists them.
sizes=$(sed -n 's/^set(KORVANE_ICON_SIZES \(.*\))$/\1/p' ../../CMakeLists.txt)
[ -n "$sizes" ] || { echo "no KORVANE_ICON_SIZES in CMakeLists.txt" >&2; exit 1; }
for size in $sizes; do
    rsvg-convert -w "$size" -h "$size" -o "korvane-$size.png" korvane.svg
done
