#!/bin/sh
# check_exe.sh CLIPARG.EXE: a 32-bit windowed program importing only system libraries.
set -eu
dump=$(i686-w64-mingw32-objdump -p "$1")
fail=0
echo "$dump" | grep -q "file format pei-i386" || { echo "not a 32-bit PE file"; fail=1; }
echo "$dump" | grep -Eq "^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)" || { echo "not the windowed subsystem"; fail=1; }
for dll in $(echo "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u); do
    case "$dll" in
        user32.dll | kernel32.dll | shell32.dll | msvcrt.dll) ;;
        *) echo "unexpected import: $dll"; fail=1 ;;
    esac
done
[ $fail = 0 ] && echo "tables of $1: ok"
exit $fail
