#!/usr/bin/env bash
# Makes the desktop's smaller icon sizes (16, 48, 64) from the 256 x 256
# artwork with ImageMagick. The results are kept in icons/, so a build needs
# no image tools; run this again when the artwork changes.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../icons" && pwd)
for size in 16 48 64; do
  /usr/bin/convert "$icons/128x128@2x.png" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$icons/${size}x${size}.png"
done
