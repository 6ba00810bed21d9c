#!/bin/bash
# win_kit_test.sh SOURCE DIST ZIP VERSION LLVM_NM CMAKE WORK WINE_RUN WINE_PREFIX [win32|win64]
# The Windows kit as a host developer gets it: every file in dist/win32 (or
# dist/win64, the x64 kit) and in the zip, the example host built from the
# kit both ways (import library, LoadLibrary) and run under Wine, the
# C snippet of docs/host-developers.md as C and C++, the MSVC import
# library's names and ordinals, the version resources.
set -u
src=$1 dist=$2 zip=$3 version=$4 nm=$5 cmake=$6 work=$7 wine_run=$8 wine_prefix=$9 platform=${10:-win32}
source "$(dirname "$0")/harness.sh"
rm -rf "$work" && mkdir -p "$work/run"
exports="Brighten Darken Emboss Frost Grayscale Hcontrast Invert Monochrome Sepia Sharpen Soften"
kit="libpixwash.dll.a pixhost.exe pixwash.def pixwash.dll pixwash.h pixwash_filters.h pixwash.lib pixwash_records.h"
if [ "$platform" = win64 ]; then
    # x64: PE32+, the import library's machine 0x8664 and symbols without
    # the cdecl underscore; cliparg is 32-bit only.
    tools=x86_64-w64-mingw32 format=pei-x86-64 machine="100 134" prefix="" programs="pixhost.exe"
else
    kit="cliparg.exe $kit"
    tools=i686-w64-mingw32 format=pei-i386 machine="76 1" prefix="_" programs="cliparg.exe pixhost.exe"
fi

for f in $kit; do check "dist/$platform/$f" test -s "$dist/$f"; done
listing=$("$cmake" -E tar tf "$zip" | grep -v '/$' | sort | tr '\n' ' ')
want=$(for f in $kit; do echo "pixwash-$version-$platform/$f"; done | sort | tr '\n' ' ')
check "$(basename "$zip") holds the kit" test "$listing" = "$want"
for f in pixwash.dll $programs; do
    check "$f is $format" grep -q "file format $format" <("$tools-objdump" -f "$dist/$f")
done

# The example host, built from the kit alone.
cc=$tools-gcc cxx=$tools-g++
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

# The C snippet of docs/host-developers.md is a complete host fragment in C and in C++.
sed -n '/^```c$/,/^```$/p' "$src/docs/host-developers.md" | sed '/^```/d' > "$work/readme_snippet.c"
check "docs/host-developers.md has a C snippet" test -s "$work/readme_snippet.c"
check "the documented snippet as C99" $cc -std=c99 $warn -I "$dist" -c "$work/readme_snippet.c" -o "$work/s1.o"
check "the documented snippet as C++" $cxx -x c++ $warn -I "$dist" -c "$work/readme_snippet.c" -o "$work/s2.o"

# pixwash.lib: for each export the C symbols (_NAME for cdecl on 32-bit,
# NAME on x64), and an import header that names the DLL's undecorated export
# (name type 2, the symbol without its underscore, on 32-bit; type 1, the
# symbol itself, on x64) with its ordinal as hint.
symbols=$("$nm" "$dist/pixwash.lib" 2>/dev/null)
missing=""
for e in $exports; do
    grep -q " __imp_$prefix$e\$" <<< "$symbols" && grep -q " $prefix$e\$" <<< "$symbols" || missing="$missing $e"
done
check "pixwash.lib defines ${prefix}NAME and __imp_${prefix}NAME for the eleven exports" test -z "$missing"
set -- $machine
headers=$(od -An -v -tu1 -w1 "$dist/pixwash.lib" | awk -v m0="$1" -v m1="$2" '
    { b[n++] = $1 + 0 }
    END {
        for (i = 0; i + 20 < n; i++) {
            if (b[i] || b[i+1] || b[i+2] != 255 || b[i+3] != 255 || b[i+6] != m0 || b[i+7] != m1) continue
            name = ""
            for (j = i + 20; b[j] != 0; j++) name = name sprintf("%c", b[j])
            printf "%s %d %d\n", name, b[i+16] + 256 * b[i+17], int((b[i+18] + 256 * b[i+19]) / 4) % 8
        }
    }')
nametype=$([ -n "$prefix" ] && echo 2 || echo 1)
want=$(o=1; for e in $exports; do echo "$prefix$e $o $nametype"; o=$((o + 1)); done)
check "pixwash.lib imports the eleven undecorated names with ordinals 1 to 11" test "$headers" = "$want"
[ "$headers" = "$want" ] || printf 'got:\n%s\n' "$headers"

# VERSIONINFO in the PE files, the manifest in the programs.
for f in pixwash.dll $programs; do
    strings=$(strings -el "$dist/$f" | tr '\n' '|')
    check "$f: version resource with $version" grep -q "FileVersion|$version|.*OriginalFilename|$f|.*ProductVersion|$version|" <<< "$strings"
    "$tools-objdump" -p "$dist/$f" | sed -n '/^The .rsrc Resource Directory/,/^$/p' > "$work/$f.rsrc"
    check "$f: a VERSION resource (type 16)" grep -Eq "^[0-9a-f]{3}   Entry: ID: 0x000010," "$work/$f.rsrc"
done
for f in $programs; do
    check "$f: a MANIFEST resource (type 24)" grep -Eq "^[0-9a-f]{3}   Entry: ID: 0x000018," "$work/$f.rsrc"
    check "$f: manifest asInvoker with supported systems" \
        grep -q 'level="asInvoker".*supportedOS' <(strings -n 8 "$dist/$f" | tr -d '\n')
    check "$f: manifest for the program's processor" \
        grep -q "processorArchitecture=\"$([ "$platform" = win64 ] && echo amd64 || echo x86)\"" <(strings -n 8 "$dist/$f")
    check "$f: stripped" bash -c "! $tools-objdump -h '$dist/$f' | grep -q '\.debug_'"
done

finish
