#!/bin/sh
# wine-tests.sh "CTEST COMMAND" BUILD RUNNER [BUILD RUNNER ...]
# Runs the tests of Windows build trees under Wine, the trees side by side,
# each in its own prefix (BUILD/wineprefix, made by RUNNER, wine-run.sh or
# wine64-run.sh, when missing) with one wine server for all its tests:
# no program may start while a server of the prefix is shutting down. The
# servers' helper processes are started here, away from the tests' output
# pipes, which they would otherwise hold open. Each line of a tree's output
# is labelled with the tree's name; the status is that of the first tree
# that failed.
set -u
ctest=$1
shift
trees=""
while [ $# -ge 2 ]; do
    build=$1 runner=$2
    shift 2
    prefix=$build/wineprefix
    # The prefixes are made side by side; the first of them takes a while.
    (test -f "$prefix/system.reg" || "$runner" "$prefix" wineboot -i >/dev/null 2>&1) &
    trees="$trees $build:$runner"
done
wait
for tree in $trees; do
    build=${tree%%:*} runner=${tree#*:}
    prefix=$build/wineprefix
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    WINEPREFIX=$prefix wineserver -w
    WINEPREFIX=$prefix wineserver -p </dev/null >/dev/null 2>&1
    "$runner" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
done
for tree in $trees; do
    build=${tree%%:*}
    name=$(basename "$build")
    rm -f "$build/wine-tests.status"
    ( (cd "$build" && $ctest; echo $? >wine-tests.status) 2>&1 | sed -u "s/^/[$name] /" ) &
done
wait
status=0
for tree in $trees; do
    build=${tree%%:*}
    WINEPREFIX=$build/wineprefix wineserver -k 2>/dev/null
    s=$(cat "$build/wine-tests.status" 2>/dev/null || echo 1)
    [ "$s" = 0 ] || { echo "$(basename "$build"): tests failed"; [ $status != 0 ] || status=$s; }
done
exit $status
