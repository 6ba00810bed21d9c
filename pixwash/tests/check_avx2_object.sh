#!/bin/sh
# check_avx2_object.sh NM OBJECT...   (objects may also come as one ;-list)
# Of the objects given, those built for AVX2 (simd_avx2, simd_avx2_fma) and
# AVX-512 (simd_avx512) define no symbol that another object could define
# as well: every global symbol they define is a function of pixwash::avx2
# or pixwash::avx512 (as the file's name says), and they have no weak or
# common definitions (emitted inline functions, template instances,
# COMDAT). Otherwise the linker could pick AVX2 or AVX-512 code for a
# caller that must run without it.
set -eu
nm=$1
shift
found=0
status=0
objects=$(printf '%s;' "$@" | tr ';' '\n')
for object in $objects; do
    case "$object" in *simd_avx512*) ns=6avx512 ;; *simd_avx2*) ns=4avx2 ;; *) continue ;; esac
    found=$((found + 1))
    # Defined symbols with an upper-case type are global; V, W, u and C are
    # weak, unique or common ones.
    globals=$("$nm" --defined-only "$object" | awk 'NF == 3 && $2 ~ /[A-Z]|u/ {print $2, $3}')
    if [ -z "$globals" ]; then
        echo "$object defines nothing"
        status=1
        continue
    fi
    bad=$(echo "$globals" | awk -v ns="$ns" '$1 ~ /[VWuC]/ || $2 !~ ("^_*ZN7pixwash" ns)')
    # COFF keeps inline functions in COMDAT sections under their own names.
    comdat=$(case "$nm" in *mingw*) "${nm%nm}objdump" -h "$object" | grep -c LINK_ONCE || true ;; *) echo 0 ;; esac)
    if [ -n "$bad" ] || [ "$comdat" != 0 ]; then
        echo "$object defines symbols another object could also define:"
        echo "$bad"
        [ "$comdat" = 0 ] || echo "$comdat COMDAT sections"
        status=1
        continue
    fi
    echo "$object: $(echo "$globals" | wc -l) global symbols, all pixwash::${ns#?} functions"
done
[ "$found" -ge 3 ] || { echo "not all three objects (simd_avx2, simd_avx2_fma, simd_avx512) among: $*"; exit 1; }
exit $status
