#!/bin/sh
# check_exports.sh elf|pe|pe64 LIBRARY LIST
# The library exports exactly the filters of the list (pixwash_filters.h),
# by ordinals 1, 2, ... in a PE file (pe: 32-bit, pe64: PE32+ for x64), and,
# as a DLL, imports from msvcrt.dll alone.
set -eu
kind=$1
lib=$2
list=$3
want=$(sed -n 's/^[[:space:]]*FA\{0,1\}(\([A-Za-z0-9_]*\),.*/\1/p' "$list" | tr '\n' ' ' | sed 's/ $//')
count=$(echo "$want" | wc -w)
fail=0

if [ "$kind" = elf ]; then
    got=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "exports: got [$got] want [$want]"; fail=1
    fi
else
    if [ "$kind" = pe64 ]; then
        dump=$(x86_64-w64-mingw32-objdump -p "$lib")
        echo "$dump" | grep -q "file format pei-x86-64" || { echo "not an x64 PE file"; fail=1; }
        echo "$dump" | grep -Eq "^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)" || { echo "not PE32+"; fail=1; }
    else
        dump=$(i686-w64-mingw32-objdump -p "$lib")
        echo "$dump" | grep -q "file format pei-i386" || { echo "not a 32-bit PE file"; fail=1; }
    fi
    # Lines of the export address table's name list: "[   0] Brighten".
    got=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\]' | awk '{print $NF}' | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "exports: got [$got] want [$want]"; fail=1
    fi
    # The bracketed number is the ordinal less the base: 0 to 10 in name order.
    idx=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]*\[ *[0-9]+\]' | sed 's/^[[:space:]]*\[ *\([0-9]*\)\].*/\1/' | tr '\n' ' ' | sed 's/ $//')
    [ "$idx" = "$(seq 0 $((count - 1)) | tr '\n' ' ' | sed 's/ $//')" ] || { echo "ordinals: got [$idx]"; fail=1; }
    base=$(echo "$dump" | awk '/^Ordinal Base/ {print $3}')
    entries=$(echo "$dump" | awk '/Export Address Table/ && NF==4 {print $4; exit}')
    [ "$base" = 1 ] || { echo "ordinal base $base"; fail=1; }
    [ "$entries" = "$(printf '%08x' "$count")" ] || { echo "export count $entries"; fail=1; }
    dlls=$(echo "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u | tr '\n' ' ' | sed 's/ $//')
    if [ "$dlls" != "msvcrt.dll" ]; then
        echo "imports: got [$dlls] want [msvcrt.dll]"; fail=1
    fi
fi
[ $fail = 0 ] && echo "$kind tables of $lib: ok"
exit $fail
