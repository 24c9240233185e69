#!/bin/sh
# Regenerates the program's PNG icons from clipboard.svg (needs rsvg-convert and ImageMagick's convert).
set -eu
cd "$(dirname "$0")"
rsvg-convert -w 512 -h 512 clipboard.svg -o clipboard-512.png
# The window icon draws the same square smaller, inside a transparent margin.
rsvg-convert -w 416 -h 416 clipboard.svg | convert - -background none -gravity center -extent 512x512 PNG32:clipboard-window-512.png
for n in 256 128 64 48 32 24 16; do
  mkdir -p "hicolor/${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" clipboard.svg -o "hicolor/${n}x${n}/apps/net.brindlewharf.clipboard.png"
done
