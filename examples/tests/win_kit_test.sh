#!/bin/bash
# win_kit_test.sh SOURCE DIST ZIP VERSION LLVM_NM CMAKE WORK WINE_RUN WINE_PREFIX
# The Windows kit as a host developer gets it: every file in dist/win32 and in
# the zip, the example host built from the kit both ways (import library,
# LoadLibrary) and run under Wine, the README's snippet as C and C++, the
# MSVC import library's names and ordinals, the version resources.
set -u
src=$1 dist=$2 zip=$3 version=$4 nm=$5 cmake=$6 work=$7 wine_run=$8 wine_prefix=$9
source "$(dirname "$0")/harness.sh"
rm -rf "$work" && mkdir -p "$work/run"
exports="Brighten Darken Emboss Frost Grayscale Hcontrast Invert Monochrome Sepia Sharpen Soften"
kit="cliparg.exe libpixwash.dll.a pixhost.exe pixwash.def pixwash.dll pixwash.h pixwash_filters.h pixwash.lib pixwash_records.h"

for f in $kit; do check "dist/win32/$f" test -s "$dist/$f"; done
listing=$("$cmake" -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
want=$(for f in $kit; do echo "pixwash-$version-win32/$f"; done | sort | tr '\n' ' ')
check "$(basename "$zip") holds the kit" test "$listing" = "$want"

# The example host, built from the kit alone.
cc=i686-w64-mingw32-gcc cxx=i686-w64-mingw32-g++
warn="-Wall -Wextra -pedantic -Werror"
check "host.c, import library" $cc -std=c99 $warn -I "$dist" "$src/examples/host.c" "$dist/libpixwash.dll.a" \
    -o "$work/run/host_import.exe"
check "host.c, LoadLibrary" $cc -std=c99 $warn -I "$dist" -DHOST_LOADS_PIXWASH "$src/examples/host.c" \
    -o "$work/run/host_loaded.exe"
check "host.c as C++, import library" $cxx -x c++ $warn -I "$dist" -c "$src/examples/host.c" -o "$work/cxx1.o"
check "host.c as C++, LoadLibrary" $cxx -x c++ $warn -I "$dist" -DHOST_LOADS_PIXWASH -c "$src/examples/host.c" \
    -o "$work/cxx2.o"
cp "$dist/pixwash.dll" "$work/run/"
for h in host_import host_loaded; do
    "$wine_run" "$wine_prefix" "$work/run/$h.exe" > "$work/$h.out" 2> "$work/$h.err"
    status=$?
    check "$h.exe exits 0 under Wine" test "$status" = 0
    check "$h.exe prints the expected pixels" cmp -s "$src/examples/tests/host.expected" <(tr -d '\r' < "$work/$h.out")
done

# The README's C snippet is a complete host fragment in C and in C++.
sed -n '/^```c$/,/^```$/p' "$src/README.md" | sed '/^```/d' > "$work/readme_snippet.c"
check "README has a C snippet" test -s "$work/readme_snippet.c"
check "README's snippet as C99" $cc -std=c99 $warn -I "$dist" -c "$work/readme_snippet.c" -o "$work/s1.o"
check "README's snippet as C++" $cxx -x c++ $warn -I "$dist" -c "$work/readme_snippet.c" -o "$work/s2.o"

# pixwash.lib: for each export the cdecl symbols, and an import header that
# names the DLL's undecorated export (name type 2: the symbol without its
# underscore) with its ordinal as hint.
symbols=$("$nm" "$dist/pixwash.lib" 2>/dev/null)
missing=""
for e in $exports; do
    grep -q " __imp__$e\$" <<< "$symbols" && grep -q " _$e\$" <<< "$symbols" || missing="$missing $e"
done
check "pixwash.lib defines _NAME and __imp__NAME for the eleven exports" test -z "$missing"
headers=$(od -An -v -tu1 -w1 "$dist/pixwash.lib" | awk '
    { b[n++] = $1 + 0 }
    END {
        for (i = 0; i + 20 < n; i++) {
            if (b[i] || b[i+1] || b[i+2] != 255 || b[i+3] != 255 || b[i+6] != 76 || b[i+7] != 1) continue
            name = ""
            for (j = i + 20; b[j] != 0; j++) name = name sprintf("%c", b[j])
            printf "%s %d %d\n", name, b[i+16] + 256 * b[i+17], int((b[i+18] + 256 * b[i+19]) / 4) % 8
        }
    }')
want=$(o=1; for e in $exports; do echo "_$e $o 2"; o=$((o + 1)); done)
check "pixwash.lib imports the eleven undecorated names with ordinals 1 to 11" test "$headers" = "$want"
[ "$headers" = "$want" ] || printf 'got:\n%s\n' "$headers"

# VERSIONINFO in the three PE files, the manifest in the programs.
for f in pixwash.dll cliparg.exe pixhost.exe; do
    strings=$(strings -el "$dist/$f" | tr '\n' '|')
    check "$f: version resource with $version" grep -q "FileVersion|$version|.*OriginalFilename|$f|.*ProductVersion|$version|" <<< "$strings"
    i686-w64-mingw32-objdump -p "$dist/$f" | sed -n '/^The .rsrc Resource Directory/,/^$/p' > "$work/$f.rsrc"
    check "$f: a VERSION resource (type 16)" grep -Eq "^[0-9a-f]{3}   Entry: ID: 0x000010," "$work/$f.rsrc"
done
for f in cliparg.exe pixhost.exe; do
    check "$f: a MANIFEST resource (type 24)" grep -Eq "^[0-9a-f]{3}   Entry: ID: 0x000018," "$work/$f.rsrc"
    check "$f: manifest asInvoker with supported systems" \
        grep -q 'level="asInvoker".*supportedOS' <(strings -n 8 "$dist/$f" | tr -d '\n')
    check "$f: stripped" bash -c "! i686-w64-mingw32-objdump -h '$dist/$f' | grep -q '\.debug_'"
done

finish
