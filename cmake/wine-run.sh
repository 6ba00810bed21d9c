#!/bin/sh
# Runs a Windows program under Wine in a private prefix, quietly and with no
# desktop: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
