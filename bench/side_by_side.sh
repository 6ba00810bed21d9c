#!/bin/sh
# side_by_side.sh ROWS-32 ROWS-X64: the two Windows DLLs' figures (the ROWS
# files of pixwash_bench_win32 and pixwash_bench_win64) as one table, the x64
# DLL beside the 32-bit one, filter by filter and size by size.
set -eu
echo "x64 pixwash.dll beside the 32-bit one, both under Wine, export Mpixel/s (medians)"
echo
echo "| filter | size | 32-bit | x64 | x64 / 32-bit | 32-bit x floor | x64 x floor |"
echo "|---|---|---|---|---|---|---|"
awk 'NR == FNR { t32[$1 " " $2] = $3; f32[$1 " " $2] = $5; next }
     ($1 " " $2) in t32 {
         k = $1 " " $2; px = $2 * $2
         printf "| %s | %d x %d | %.0f | %.0f | %.2f | %.2f | %.2f |\n", $1, $2, $2, px / t32[k] / 1e6, px / $3 / 1e6,
             t32[k] / $3, t32[k] / f32[k], $3 / $5
     }' "$1" "$2"
