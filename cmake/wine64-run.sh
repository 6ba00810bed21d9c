#!/bin/sh
# wine64-run.sh PREFIX PROGRAM [ARGS...]: wine-run.sh with a 64-bit prefix.
WINE_RUN_ARCH=win64 exec "$(dirname "$0")/wine-run.sh" "$@"
