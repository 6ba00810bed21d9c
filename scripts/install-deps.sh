#!/bin/sh
# Installs the Debian packages that the build and the tests need, if any is
# missing: the compilers, the mingw-w64 cross compiler, 32-bit Wine, the test
# and benchmark libraries, the picture codecs (and what cross-builds them
# from source), clang with libFuzzer and the LLVM tools, and the tools of the
# clipboard and picture tests, the Python package's build and tests, and
# the browser of the gallery's test.
set -eu

packages="cmake make g++ binutils g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386
  libgtest-dev libbenchmark-dev libstb-dev xvfb xclip xauth
  libpng-dev zlib1g-dev libjpeg62-turbo-dev nasm dpkg-dev
  clang llvm libclang-rt-14-dev pkg-config zip
  python3 python3-build python3-setuptools python3-wheel python3-venv
  python3-pytest python3-numpy python3-pil python3-distributed"
# The gallery's page is tested in a real browser, headless.
packages="$packages chromium"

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
case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
    *" i386 "*) ;;
    *) $sudo dpkg --add-architecture i386 ;;
esac
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
