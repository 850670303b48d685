#!/usr/bin/env bash
# Fetches the page's two fonts from their npm packages and copies the files the page uses, with
# their licences, into web/assets/fonts/. The outputs are committed; run this only to move to
# newer releases of the packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=web/assets/fonts
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && npm pack --silent @fontsource-variable/inter@5.3.0 @fontsource/jetbrains-mono@5.3.1 >/dev/null)
for pkg in "$tmp"/*.tgz; do
  dir=${pkg%.tgz}
  mkdir -p "$dir"
  tar xzf "$pkg" -C "$dir"
done

mkdir -p "$out"
cp "$tmp"/fontsource-variable-inter-*/package/files/inter-latin-wght-normal.woff2 "$out/"
cp "$tmp"/fontsource-variable-inter-*/package/LICENSE "$out/inter-LICENSE.txt"
cp "$tmp"/fontsource-jetbrains-mono-*/package/files/jetbrains-mono-latin-500-normal.woff2 "$out/"
cp "$tmp"/fontsource-jetbrains-mono-*/package/LICENSE "$out/jetbrains-mono-LICENSE.txt"
ls -l "$out"
