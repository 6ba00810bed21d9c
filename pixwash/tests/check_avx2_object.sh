#!/bin/sh
# check_avx2_object.sh NM OBJECT...   (objects may also come as one ;-list)
# Of the objects given, the one built for AVX2 (simd_avx2) defines no symbol
# that another object could define as well: every global symbol it defines
# is a function of pixwash::avx2, and it has no weak or common definitions
# (emitted inline functions, template instances, COMDAT). Otherwise the
# linker could pick AVX2 code for a caller that must run without AVX2.
set -eu
nm=$1
shift
object=""
objects=$(printf '%s;' "$@" | tr ';' '\n')
for o in $objects; do
    case "$o" in *simd_avx2*) object=$o ;; esac
done
[ -n "$object" ] || { echo "no simd_avx2 object among: $*"; exit 1; }

# Defined symbols with an upper-case type are global; V, W, u and C are weak,
# unique or common ones.
globals=$("$nm" --defined-only "$object" | awk 'NF == 3 && $2 ~ /[A-Z]|u/ {print $2, $3}')
[ -n "$globals" ] || { echo "$object defines nothing"; exit 1; }
bad=$(echo "$globals" | awk '$1 ~ /[VWuC]/ || $2 !~ /^_*ZN7pixwash4avx2/')
# COFF keeps inline functions in COMDAT sections under their own names.
comdat=$(case "$nm" in *mingw*) "${nm%nm}objdump" -h "$object" | grep -c LINK_ONCE || true ;; *) echo 0 ;; esac)
if [ -n "$bad" ] || [ "$comdat" != 0 ]; then
    echo "$object defines symbols another object could also define:"
    echo "$bad"
    [ "$comdat" = 0 ] || echo "$comdat COMDAT sections"
    exit 1
fi
echo "$object: $(echo "$globals" | wc -l) global symbols, all pixwash::avx2 functions"
