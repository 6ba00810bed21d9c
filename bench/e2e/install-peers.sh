#!/bin/sh
# Installs the Debian packages that the end-to-end benchmark compares pixhost
# with, if any is missing: vips, ImageMagick, GraphicsMagick, Pillow and
# numpy (for the driver and the pictures) and GNU time. Only the benchmark
# needs them; make test and make demo never install them.
set -eu

packages="libvips-tools imagemagick graphicsmagick python3 python3-pil python3-numpy time util-linux"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "installing the benchmark's peers:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 $missing
