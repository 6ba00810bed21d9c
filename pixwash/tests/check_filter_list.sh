#!/bin/sh
# check_filter_list.sh LIST DEF MAP
# The filter list (pixwash_filters.h) numbers its filters 1, 2, ... in the
# order of their names, and the export definitions of the DLL (pixwash.def)
# and of the shared object (pixwash.map) name exactly those filters, the
# .def with the same ordinals.
set -eu
list=$1
def=$2
map=$3
fail=0

# "Name ordinal" for every entry of the list: F(Name, pass, 3, ... or FA(...
from_list=$(sed -n 's/^[[:space:]]*FA\{0,1\}(\([A-Za-z0-9_]*\), *[A-Za-z0-9_]*, *\([0-9]*\),.*/\1 \2/p' "$list")
[ -n "$from_list" ] || { echo "no filters found in $list"; exit 1; }

count=$(echo "$from_list" | wc -l)
numbered=$(seq 1 "$count" | tr '\n' ' ')
ordinals=$(echo "$from_list" | awk '{print $2}' | tr '\n' ' ')
[ "$ordinals" = "$numbered" ] || { echo "list: ordinals [$ordinals], want [$numbered]"; fail=1; }
names=$(echo "$from_list" | awk '{print $1}')
sorted=$(echo "$names" | LC_ALL=C sort)
[ "$names" = "$sorted" ] || { echo "list: names not in alphabetical order"; fail=1; }

from_def=$(sed -n '/^EXPORTS/,$ s/^[[:space:]]\{1,\}\([A-Za-z0-9_]*\)[[:space:]]*@\([0-9]*\).*/\1 \2/p' "$def")
[ "$from_def" = "$from_list" ] || { printf 'pixwash.def:\n%s\nwant:\n%s\n' "$from_def" "$from_list"; fail=1; }

from_map=$(sed -n '/global:/,/local:/ s/^[[:space:]]*\([A-Za-z0-9_]*\);.*/\1/p' "$map")
[ "$from_map" = "$names" ] || { printf 'pixwash.map:\n%s\nwant:\n%s\n' "$from_map" "$names"; fail=1; }

[ $fail = 0 ] && echo "$count filters: the list, pixwash.def and pixwash.map agree"
exit $fail
