#!/bin/sh
# Paints the committed PNG sizes of the application icon from korvane.svg (needs rsvg-convert,
# from librsvg2-bin). Run after changing the drawing; the build itself never renders.
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "korvane-$size.png" korvane.svg
done
