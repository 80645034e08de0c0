#!/usr/bin/env bash
# Renders the installer's welcome picture (welcome.bmp, which the installer
# build reads) from its drawing, welcome.svg. Run after changing the drawing.
# Needs rsvg-convert (Debian: librsvg2-bin) and ImageMagick's convert.
#
# The installer takes an uncompressed 24-bit BMP without alpha.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rsvg-convert -w 164 -h 314 "$here/welcome.svg" |
  convert png:- -background "#0b1016" -alpha remove -alpha off -type TrueColor BMP3:"$here/welcome.bmp"
