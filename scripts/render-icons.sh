#!/bin/sh
# Renders Pictorel's icon (packaging/icons/pictorel.svg) as the PNGs the
# desktop's hicolor theme takes, packaging/icons/hicolor/NxN/apps/pictorel.png.
# The PNGs are committed: run this after a change of the SVG, with
# rsvg-convert (Debian: librsvg2-bin) or else ImageMagick.
set -e
cd "$(dirname "$0")/../packaging/icons"
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "hicolor/${size}x${size}/apps"
    out="hicolor/${size}x${size}/apps/pictorel.png"
    if command -v rsvg-convert >/dev/null 2>&1; then
        rsvg-convert -w "$size" -h "$size" pictorel.svg -o "$out"
    else
        convert -background none -density 384 pictorel.svg -resize "${size}x${size}" "$out"
    fi
    echo "$out"
done
