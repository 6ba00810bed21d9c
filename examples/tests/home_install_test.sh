#!/bin/bash
# home_install_test.sh SOURCE BUILD CMAKE WORK
# The install a newcomer makes: into ~/.local of a HOME of its own, used
# from a clean environment whose PATH has ~/.local/bin (as a new login shell
# on Debian has): pixhost, its manual page through man's own search, and
# python3's import pixwash; cliparg only when asked; then make uninstall's
# script, after which nothing is left but what was there before.
set -u
src=$1 build=$2 cmake=$3 work=$4
source "$(dirname "$0")/harness.sh"
rm -rf "$work" && mkdir -p "$work/home"
home=$(cd "$work/home" && pwd -P) prefix=$home/.local
clean() { env -i HOME="$home" PATH="$prefix/bin:/usr/bin:/bin" LANG=C.UTF-8 "$@"; }
install() { env -i HOME="$home" PATH=/usr/bin:/bin "$@" "$cmake" --install "$build" --prefix "$prefix" 2>&1; }
uninstall() { env -i HOME="$home" PATH=/usr/bin:/bin sh "$src/scripts/uninstall.sh" "$prefix"; }
# Every file and folder under HOME, folders ending in /.
tree() { (cd "$home" && find . -mindepth 1 \( -type d -printf "$home/%P/\n" \) -o -printf "$home/%P\n") | sort; }

output=$(install)
check "the install ends with the PATH to add" grep -qF "export PATH=\"$prefix/bin:\$PATH\"" <<<"$output"
check "no MANPATH or PYTHONPATH to add" test -z "$(grep -e MANPATH -e PYTHONPATH <<<"$output")"
check "the manifest lists every file and folder made" \
    cmp -s <(tree) <(sort "$prefix/share/pixwash/install-manifest.txt")
check "the Python package in the user's site-packages" \
    test -f "$(clean python3 -c 'import site; print(site.getusersitepackages())')/pixwash/__init__.py"
check "no cliparg unless asked" test ! -e "$prefix/bin/cliparg" -a ! -e "$prefix/share/man/man1/cliparg.1"

check "pixhost --list" grep -q "^  Brighten AMOUNT" <(clean pixhost --list)
check "man finds the page" test "$(clean man -w pixhost)" = "$prefix/share/man/man1/pixhost.1"
check "man shows it" grep -q "pixhost - " <(clean man pixhost 2>/dev/null)
check "import pixwash" test "$(cd / && clean python3 -c '
import numpy as np, pixwash
from pixwash import _locate
rgb = np.full((2, 2, 3), (200, 100, 50), np.uint8)
red, green, blue = pixwash.apply(rgb, "Sepia")[0, 0]
assert red > green > blue
print(pixwash.__file__, _locate.pixhost())')" = \
    "$(clean python3 -c 'import site; print(site.getusersitepackages())')/pixwash/__init__.py $prefix/bin/pixhost"

output=$(install PIXWASH_WITH_CLIPARG=1)
check "cliparg when asked" test -x "$prefix/bin/cliparg" -a -s "$prefix/share/man/man1/cliparg.1"
check "the manifest keeps the first install's folders" grep -qxF "$prefix/" "$prefix/share/pixwash/install-manifest.txt"
check "uninstall" uninstall
check "nothing is left" test -z "$(tree)"

# Another prefix, with a MANPATH that leaves it out: the lines for both.
opt=$work/opt
output=$(env -i HOME="$home" PATH=/usr/bin:/bin MANPATH=/usr/share/man "$cmake" --install "$build" --prefix "$opt" 2>&1)
check "the MANPATH to add" grep -qF "export MANPATH=\"$opt/share/man:\$MANPATH\"" <<<"$output"
check "the PYTHONPATH to add" grep -qF "export PYTHONPATH=\"$opt/lib/python3" <<<"$output"
check "uninstall from it" sh "$src/scripts/uninstall.sh" "$opt"
check "nothing is left of it" test ! -e "$opt"

# A user's own file in a folder of the prefix, and the folder, stay.
mkdir -p "$prefix/bin" && echo mine > "$prefix/bin/own"
install >/dev/null
check "uninstall again" uninstall
check "only the user's own file is left" test "$(tree)" = "$(printf '%s\n' "$prefix/" "$prefix/bin/" "$prefix/bin/own")"
check "nothing to uninstall now" test "$(uninstall 2>&1)" = "uninstall: nothing to remove in $prefix (no $prefix/share/pixwash/install-manifest.txt)"

finish
