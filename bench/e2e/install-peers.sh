#!/bin/sh
# Installs the Debian packages that the end-to-end benchmark compares pixhost
# with, if any is missing: vips, ImageMagick, GraphicsMagick, Pillow and
# numpy (for the driver and the pictures), GNU time, cwebp and heif-enc (to
# make the WebP and HEIC pictures), and git and a C compiler with libjpeg
# and libpng (the earlier pixhost, the floor and the gradient writer). Only
# the benchmark needs them; make test and make demo never install them.
set -eu
exec sh "$(dirname "$0")/../../scripts/install-deps.sh" --packages \
    libvips-tools imagemagick graphicsmagick python3 python3-pil python3-numpy time util-linux \
    webp libheif-examples git gcc libjpeg62-turbo-dev libpng-dev
