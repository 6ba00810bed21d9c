#!/bin/sh
# install-deps.sh [test | linux | --packages PACKAGE...]
# Installs the Debian packages that are missing of one set:
#   test   (the default) everything the builds and the tests need: the
#          compilers, the mingw-w64 cross compilers for i686 and x86-64,
#          32-bit and 64-bit Wine, the test and benchmark libraries, the
#          picture codecs (and what cross-builds them from source), clang
#          with libFuzzer and the LLVM tools, the tools of the clipboard and
#          picture tests, the Python package's build and tests, man (the
#          install test reads the installed page), the browser of the
#          gallery's test, and the other programs whose picture files the
#          codecs' tests read;
#   linux  only what the Linux build and its install need (make install),
#          with numpy, which the installed Python package imports;
#   --packages PACKAGE...  the packages named (the benchmark's peers).
# Uses sudo when not run as root.
set -eu

linux="cmake make g++ binutils pkg-config libpng-dev zlib1g-dev libjpeg62-turbo-dev libtiff-dev libwebp-dev libgif-dev libheif-dev libde265-0 libdav1d6 libaom3 libstb-dev python3 python3-numpy"
case "${1:-test}" in
    test)
        packages="$linux g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386
          g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64
          libgtest-dev libbenchmark-dev xvfb xclip xauth nasm dpkg-dev
          clang llvm libclang-rt-14-dev zip man-db
          python3-build python3-setuptools python3-wheel python3-venv
          python3-pytest python3-numpy python3-pil python3-distributed chromium
          imagemagick libvips-tools libtiff-tools webp libheif-examples apngasm" ;;
    linux) packages=$linux ;;
    --packages) shift; packages="$*" ;;
    *) echo "install-deps.sh: unknown set $1 (test, linux or --packages)" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
case "$missing" in
    *:i386*)
        case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
            *" i386 "*) ;;
            *) $sudo dpkg --add-architecture i386 ;;
        esac ;;
esac
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing
