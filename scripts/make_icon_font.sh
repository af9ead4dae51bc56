#!/bin/sh
# Remakes UI/Fonts/Font Awesome 7 Free-Solid-900.otf, the interface's icon face, from the npm
# package (SIL OFL 1.1): the package ships the solid face only as a WOFF2 web font, which
# woff2_decompress (Debian package woff2) turns back into the OpenType file it was made from.
# The result is committed, so the build needs neither npm nor the network.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent @fortawesome/fontawesome-free@7.3.1 >/dev/null
tar xzf fortawesome-fontawesome-free-7.3.1.tgz
cp package/webfonts/fa-solid-900.woff2 .
woff2_decompress fa-solid-900.woff2
cp fa-solid-900.ttf "$root/UI/Fonts/Font Awesome 7 Free-Solid-900.otf"
cp package/LICENSE.txt "$root/UI/Fonts/Font Awesome 7 Free-Solid-900 LICENSE.txt"
