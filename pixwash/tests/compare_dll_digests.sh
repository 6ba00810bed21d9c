#!/bin/sh
# compare_dll_digests.sh WINE-RUN PREFIX DIGESTS-X64.EXE PIXWASH-X64.DLL DIGESTS-32.EXE PIXWASH-32.DLL WORKDIR
# The x64 DLL gives the same bytes as the 32-bit DLL: the digests program of
# each Windows build (dll_digests.cpp), run side by side, the x64 one under
# 64-bit Wine and the 32-bit one under 32-bit Wine, prints a digest for
# every filter, argument and bitmap, and the two lists must be the same line
# for line.
set -u
run=$1 prefix=$2 exe64=$3 dll64=$4 exe32=$5 dll32=$6 work=$7
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit $?; }
rm -rf "$work" && mkdir -p "$work"

for f in "$exe32" "$dll32"; do
    [ -f "$f" ] || { fail "no 32-bit build to compare with: $f is missing"; finish; }
done
# Two builds of the one kind would prove nothing.
if x86_64-w64-mingw32-objdump -f "$dll64" | grep -q 'file format pei-x86-64' &&
    x86_64-w64-mingw32-objdump -f "$dll32" | grep -q 'file format pei-i386'; then ok
else fail "not an x64 DLL and a 32-bit DLL: $dll64, $dll32"; finish; fi

"$run" "$prefix" "$exe64" "$dll64" >"$work/x64.out" 2>"$work/x64.err" </dev/null &
x64=$!
"$run" "$prefix" "$exe32" "$dll32" >"$work/x86.out" 2>"$work/x86.err" </dev/null &
x86=$!
wait $x64
s64=$?
wait $x86
s86=$?
[ $s64 -eq 0 ] && ok || fail "the x64 program: exit status $s64: $(cat "$work/x64.err")"
[ $s86 -eq 0 ] && ok || fail "the 32-bit program: exit status $s86: $(cat "$work/x86.err")"
tr -d '\r' <"$work/x64.out" >"$work/x64.txt"
tr -d '\r' <"$work/x86.out" >"$work/x86.txt"

runs=$(wc -l <"$work/x64.txt")
# Every filter of the list ran, and every run gave 1.
filters=$(awk '{print $1}' "$work/x64.txt" | sort -u | wc -l)
[ "$filters" -eq 11 ] && ok || fail "digests of $filters filters, not 11"
grep -vq ' result 1 digest ' "$work/x64.txt" && fail "a run that did not give 1" || ok
if [ "$runs" -gt 0 ] && cmp -s "$work/x64.txt" "$work/x86.txt"; then
    ok
    echo "$runs runs, the same bytes through both DLLs"
else
    fail "the DLLs differ ($runs runs of x64, $(wc -l <"$work/x86.txt") of 32-bit); first differences (< x64, > 32-bit):"
    diff "$work/x64.txt" "$work/x86.txt" | head -20
fi
finish
