#!/bin/sh
# check_avx2_object.sh NM OBJECT...   (objects may also come as one ;-list)
# Of the objects given, those built for AVX2 (simd_avx2, simd_avx2_fma)
# define no symbol that another object could define as well: every global
# symbol they define is a function of pixwash::avx2, and they have no weak
# or common definitions (emitted inline functions, template instances,
# COMDAT). Otherwise the linker could pick AVX2 code for a caller that must
# run without AVX2.
set -eu
nm=$1
shift
found=0
status=0
objects=$(printf '%s;' "$@" | tr ';' '\n')
for object in $objects; do
    case "$object" in *simd_avx2*) ;; *) continue ;; esac
    found=$((found + 1))
    # Defined symbols with an upper-case type are global; V, W, u and C are
    # weak, unique or common ones.
    globals=$("$nm" --defined-only "$object" | awk 'NF == 3 && $2 ~ /[A-Z]|u/ {print $2, $3}')
    if [ -z "$globals" ]; then
        echo "$object defines nothing"
        status=1
        continue
    fi
    bad=$(echo "$globals" | awk '$1 ~ /[VWuC]/ || $2 !~ /^_*ZN7pixwash4avx2/')
    # COFF keeps inline functions in COMDAT sections under their own names.
    comdat=$(case "$nm" in *mingw*) "${nm%nm}objdump" -h "$object" | grep -c LINK_ONCE || true ;; *) echo 0 ;; esac)
    if [ -n "$bad" ] || [ "$comdat" != 0 ]; then
        echo "$object defines symbols another object could also define:"
        echo "$bad"
        [ "$comdat" = 0 ] || echo "$comdat COMDAT sections"
        status=1
        continue
    fi
    echo "$object: $(echo "$globals" | wc -l) global symbols, all pixwash::avx2 functions"
done
[ "$found" -ge 2 ] || { echo "not both AVX2 objects (simd_avx2, simd_avx2_fma) among: $*"; exit 1; }
exit $status
