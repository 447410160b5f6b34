#!/usr/bin/env bash
# Regenerates the image fixtures of the codec tests with ImageMagick (Debian 12's 6.9.11) from one
# 5 x 3 picture defined by formula; the tests compute the same formula independently:
#   R = 40x + 10, G = 70y + 20, B = 200 - 30x - 20y, A = 255 - 40x - 25y   (x 0..4, y 0..2)
# Grey fixtures use R as the grey value. Run from this folder; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import sys
out = sys.argv[1]
rgba, grey, ga = bytearray(), bytearray(), bytearray()
for y in range(3):
    for x in range(5):
        r, g, b, a = 40*x + 10, 70*y + 20, 200 - 30*x - 20*y, 255 - 40*x - 25*y
        rgba += bytes([r, g, b, a]); grey.append(r); ga += bytes([r, a])
open(out + "/rgba.raw", "wb").write(rgba)
open(out + "/grey.raw", "wb").write(grey)
open(out + "/ga.raw", "wb").write(ga)
PY

# No time stamps, so the files only change when their pictures do.
im() {
  local args=("$@") out=${!#}
  unset 'args[${#args[@]}-1]'
  convert -size 5x3 -depth 8 -define png:exclude-chunks=date,time "${args[@]}" +set date:create +set date:modify "$out"
}
# PNG
im rgba:"$tmp/rgba.raw" PNG32:rgba8.png
im rgba:"$tmp/rgba.raw" -alpha off -depth 16 PNG48:rgb16.png
im rgba:"$tmp/rgba.raw" -interlace PNG PNG32:rgba8_interlaced.png
im gray:"$tmp/grey.raw" -define png:color-type=0 -define png:bit-depth=8 grey8.png
im graya:"$tmp/ga.raw" -define png:color-type=4 -define png:bit-depth=8 greyalpha8.png
# TIFF
im rgba:"$tmp/rgba.raw" -alpha off -type TrueColor -compress none rgb8.tif
im rgba:"$tmp/rgba.raw" -alpha off -type TrueColor -compress lzw -interlace plane rgb8_planar.tif
im rgba:"$tmp/rgba.raw" -type TrueColorAlpha -depth 16 -compress none rgba16.tif
im rgba:"$tmp/rgba.raw" -type TrueColorAlpha -depth 32 -define quantum:format=floating-point -compress zip rgbaf.tif
im gray:"$tmp/grey.raw" -type Grayscale -compress none grey8.tif
im rgba:"$tmp/rgba.raw" -alpha off -type TrueColor -compress none -orient BottomLeft rgb8_bottomup.tif
im rgba:"$tmp/rgba.raw" -alpha off -type TrueColor -compress none -orient BottomRight rgb8_rotated.tif
# JPEG
im rgba:"$tmp/rgba.raw" -alpha off -quality 95 rgb.jpg
im gray:"$tmp/grey.raw" -quality 95 grey.jpg
# A palette with a transparency chunk: red at (0, 0), blue at (1, 1), the rest transparent.
convert -define png:exclude-chunks=date,time -size 2x2 xc:none -fill red -draw 'point 0,0' -fill blue -draw 'point 1,1' PNG8:palette_trns.png
# A larger JPEG to cut short: a smooth gradient, 64 x 48.
convert -size 64x48 gradient:red-blue +set date:create +set date:modify -quality 90 gradient.jpg
# EXR through ImageMagick's writer (half-float R, G, B, A).
im rgba:"$tmp/rgba.raw" rgba.exr
