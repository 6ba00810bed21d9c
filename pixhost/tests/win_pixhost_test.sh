#!/bin/sh
# win_pixhost_test.sh WINE-RUN PREFIX PIXHOST.EXE PIXWASH.DLL SAMPLE.PNG WORKDIR
# pixhost.exe under Wine: Invert twice gives the picture back byte for byte
# (and once does not), and an unknown filter is refused with status 2.
set -u
run=$1 prefix=$2 exe=$3 dll=$4 sample=$5 work=$6
rm -rf "$work" && mkdir -p "$work"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

"$run" "$prefix" "$exe" --library "$dll" Invert "$sample" "$work/once.png" || fail "first Invert"
"$run" "$prefix" "$exe" --library "$dll" Invert "$work/once.png" "$work/twice.png" || fail "second Invert"
if cmp -s "$sample" "$work/once.png"; then fail "Invert changed nothing"; else ok; fi
if cmp -s "$sample" "$work/twice.png"; then ok; else fail "Invert twice differs from the original"; fi

"$run" "$prefix" "$exe" --library "$dll" Blur "$sample" "$work/blur.png" 2>"$work/err"
rc=$?
if [ $rc -eq 2 ] && grep -q "unknown filter 'Blur'" "$work/err" && [ ! -e "$work/blur.png" ]; then ok
else fail "unknown filter: status $rc, [$(cat "$work/err")]"; fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
