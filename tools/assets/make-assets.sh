#!/usr/bin/env bash
# Makes the page's pictures and the launcher's window and package icons from the SVG sources in
# src/. The outputs are committed and the build does not regenerate them; rerun this after a
# change to a source. Needs librsvg2-bin (rsvg-convert), imagemagick (convert), qrencode, node.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
web=$root/web/assets
icons=$root/icons
src=$here/src
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$web" "$icons"

# Phone-app download pages the two QR codes lead to.
android_url=https://tumblox.example/app/android
iphone_url=https://tumblox.example/app/ios

png() { # source size output
  rsvg-convert -w "$2" -h "$2" "$1" -o "$3"
}

cp "$src/zorla-logo-dark.svg" "$src/zorla-icon.svg" "$web/"
png "$src/vexil-terminal.svg" 256 "$web/vexil-terminal.png"
png "$src/tumblox-app.svg" 192 "$web/tumblox-app.png"

node "$here/banner.mjs" >"$tmp/banner.svg"
rsvg-convert -w 2000 -h 1250 "$tmp/banner.svg" -o "$tmp/banner.png"
convert "$tmp/banner.png" -strip -sampling-factor 4:2:0 -quality 86 -interlace JPEG \
  "$web/vexil-terminal-banner.jpg"

"$here/qr.sh" "$android_url" >"$web/qr-tumblox-android.svg"
"$here/qr.sh" "$iphone_url" >"$web/qr-tumblox-iphone.svg"

sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  png "$src/zorla-icon.svg" "$s" "$icons/${s}x${s}.png"
done
png "$src/zorla-icon.svg" 256 "$icons/128x128@2x.png"
ico_in=()
for s in "${sizes[@]}"; do ico_in+=("$icons/${s}x${s}.png"); done
node "$here/ico.mjs" "$icons/icon.ico" "${ico_in[@]}"
