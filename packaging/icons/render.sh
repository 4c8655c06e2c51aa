#!/usr/bin/env bash
# Renders the application icon (mall-pos.svg, the one drawing) into the hicolor PNG sizes the
# Linux package installs and the .ico the Windows installer and executable use. The results
# are kept in the tree so that a build needs neither librsvg nor ImageMagick; run this after
# changing the drawing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
svg="$here/mall-pos.svg"
sizes=(16 24 32 48 64 128 256)

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing; run scripts/install-deps.sh as root first." >&2
        exit 1
    fi
done

pngs=()
for size in "${sizes[@]}"; do
    dir="$here/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "$dir/com.tolvik.MallPos.png"
    pngs+=("$dir/com.tolvik.MallPos.png")
done
# Windows picks the closest size from the .ico; 24 and 128 are not among its usual ones.
convert "${pngs[0]}" "${pngs[2]}" "${pngs[3]}" "${pngs[4]}" "${pngs[6]}" "$here/mall-pos.ico"
