#!/bin/sh
# PNG levels on the set of bench/png_levels/make_set.py: draws the set into
# DIR once, then times the writer on each picture (the picture in memory,
# on one thread and on four) at levels 1 to 9 and at its own choice for each
# strip (shown as "chosen", with how many strips took each level), every
# file read back and compared.
#
#   run.sh PNG_BENCH DIR [LEVELS]     (LEVELS default 4,6,10; 10: chosen)
#
# PNG_BENCH_RUNS (default 3) runs each figure's median is taken over.
set -eu
bench=$1 dir=$2 levels=${3:-4,6,10}
/usr/bin/python3 "$(dirname "$0")/make_set.py" "$dir"
exec "$bench" --files-only --runs "${PNG_BENCH_RUNS:-3}" --threads 4 --levels "$levels" "$dir"/*.png
