#!/usr/bin/env bash
# Draws the application icons (committed in icons/): a dark tile with nested diamonds in the
# page's ink and white, like the emblem's glyph bands. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../icons"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

draw=(-size 1024x1024 xc:none
  -fill '#171717' -stroke '#2a2a2a' -strokewidth 8 -draw 'roundrectangle 72,72 952,952 210,210'
  -fill none -strokewidth 34)
for i in 0 1 2 3 4; do
  r=$((330 - i * 62)); alpha=$(awk "BEGIN{print 1 - $i * 0.17}")
  draw+=(-stroke "rgba(255,255,255,$alpha)" -draw "polygon 512,$((512 - r)) $((512 + r)),512 512,$((512 + r)) $((512 - r)),512")
done
draw+=(-stroke none -fill '#ffffff' -draw 'polygon 512,452 572,512 512,572 452,512')
convert "${draw[@]}" "$tmp/master.png"

size() { convert "$tmp/master.png" -resize "$1x$1" -strip -depth 8 -define png:color-type=6 "$2"; }
size 32 32x32.png
size 128 128x128.png
size 256 128x128@2x.png
size 16 "$tmp/16.png"; size 48 "$tmp/48.png"; size 256 "$tmp/256.png"; size 512 "$tmp/512.png"
convert "$tmp/16.png" 32x32.png "$tmp/48.png" "$tmp/256.png" icon.ico

# icns: "icns" + total length, then entries of type, length (header included) and PNG data.
entry() { local len=$(($(stat -c %s "$2") + 8)); printf '%s' "$1"; printf '%08x' "$len" | xxd -r -p; cat "$2"; }
{ entry ic07 128x128.png; entry ic08 "$tmp/256.png"; entry ic09 "$tmp/512.png"; entry ic11 32x32.png; entry ic12 "128x128@2x.png"; } > "$tmp/body"
{ printf 'icns'; printf '%08x' $(($(stat -c %s "$tmp/body") + 8)) | xxd -r -p; cat "$tmp/body"; } > icon.icns
