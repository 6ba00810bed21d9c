#!/bin/sh
# Runs a Windows program under Wine in a private prefix, quietly and with no
# desktop: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is 32-bit, or 64-bit when WINE_RUN_ARCH is win64 (wine64-run.sh).
prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH="${WINE_RUN_ARCH:-win32}"
unset DISPLAY WAYLAND_DISPLAY
if [ "$WINEARCH" = win64 ]; then
    # The 64-bit loader; it starts 32-bit programs of the prefix as well.
    loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
    export WINELOADER="$loader"
    exec "$loader" "$@"
fi
exec wine "$@"
