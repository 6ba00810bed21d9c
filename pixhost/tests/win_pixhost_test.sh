#!/bin/sh
# win_pixhost_test.sh WINE-RUN PREFIX PIXHOST.EXE PIXWASH.DLL MAKE_TEST_PICTURES.EXE SAMPLE.PNG NATIVE-BUILD WORKDIR [MAX-PIXELS]
# pixhost.exe under Wine against the native build:
# - the fixtures the Windows build writes are the native build's, byte for byte;
# - every valid fixture decodes to its expected pixels (Brighten 0 leaves them
#   as they are; the BMP written is decoded and compared), and to the same
#   output bytes as the native pixhost gives;
# - every hostile fixture: status 1, a message naming the file, no output
#   and no temporary file;
# - the fixtures with colour profiles and EXIF, through --auto-orient, give
#   the native build's output bytes;
# - Soften and Grayscale (written grey) of the sample, in every format
#   written, give the native result byte for byte, and so does a PNG of many
#   strips, and so do large BMP and TIFF files read and written a band at
#   a time;
# - an animated PNG is written as APNG, as the native build writes it; an
#   AVIF is refused as a format this build does not read;
# - WebP (lossless, lossy, alpha, animated) and GIF (animated, interlaced)
#   files of other programs' tools give the native build's PNG and lossless
#   WebP bytes, every frame kept, --frame 2 alone, lossy WebP output of the
#   same pixels; GIF output is refused;
# - a second run onto an OUT that exists replaces it;
# - a PNG wider than a million pixels is written;
# - Unicode file names; standard input and output; an unknown filter is a
#   usage error; gallery works;
# - with MAX-PIXELS, the build's default limit: its help shows it, and a
#   picture larger than it is refused from its header, naming it.
set -u
run=$1 prefix=$2 exe=$3 dll=$4 tool=$5 sample=$6 native=$7 work=$8 limit=${9:-}
host="$native/pixhost/pixhost"
nlib="$native/pixwash/libpixwash.so"
ntool="$native/pixhost/tests/make_test_pictures"
rm -rf "$work" && mkdir -p "$work/fx" "$work/nfx" "$work/out" "$work/nout"
passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
win() { "$run" "$prefix" "$exe" --library "$dll" "$@" </dev/null; }

if [ ! -x "$host" ] || [ ! -x "$ntool" ]; then
    fail "no native build at $native to compare with"
    echo "$passed passed, $failed failed"
    exit 1
fi

# One wine server for the whole run, kept a minute after its last client,
# so that no program starts while a server is shutting down. The server and
# the prefix's helper processes (which the first program of a prefix
# starts) are started here, away from this script's output: they would
# hold it open until the prefix goes idle, other tests' programs included,
# and the test would not end until then.
WINEPREFIX="$prefix" wineserver -p60 </dev/null >/dev/null 2>&1
"$run" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
"$run" "$prefix" "$tool" fixtures "$work/fx" || fail "writing the fixtures"
"$ntool" fixtures "$work/nfx" || fail "writing the native fixtures"
if diff -r "$work/fx" "$work/nfx" >/dev/null; then ok; else fail "the fixtures differ between the builds"; fi

while read -r name kind; do
    out="$work/out/$name.bmp"
    win Brighten 0 "$work/fx/$name" "$out" 2>"$work/err"
    rc=$?
    if [ "$kind" = valid ]; then
        if [ $rc -ne 0 ]; then fail "$name: status $rc: $(cat "$work/err")"; continue; fi
        if [ -f "$work/fx/$name.rgba" ]; then
            if "$run" "$prefix" "$tool" compare "$out" "$work/fx/$name.rgba" </dev/null; then ok
            else fail "$name: pixels"; fi
        fi
        "$host" --library "$nlib" Brighten 0 "$work/fx/$name" "$work/nout/$name.bmp" 2>/dev/null </dev/null
        if cmp -s "$out" "$work/nout/$name.bmp"; then ok; else fail "$name: the builds' outputs differ"; fi
    else
        if [ $rc -eq 1 ] && grep -q "pixhost: .*$name: " "$work/err" && [ ! -e "$out" ]; then ok
        else fail "$name: status $rc, [$(cat "$work/err")]"; fi
    fi
done <<EOF
$(tr -d '\r' <"$work/fx/list.txt")
EOF
if [ -z "$(find "$work/out" -name '.pixhost-*')" ]; then ok; else fail "temporary files left behind"; fi

# Colour profiles, EXIF and --auto-orient (all eight orientations, and EXIF
# not to be trusted): the native build's output bytes, as JPEG and as PNG.
for name in $(tr -d '\r' <"$work/fx/list.txt" | awk '$2 == "valid" && $1 ~ /icc|exif/ { print $1 }'); do
    for ext in jpg png; do
        out="$name.oriented.$ext"
        win --auto-orient Brighten 0 "$work/fx/$name" "$work/out/$out" 2>"$work/err" || fail "$out: $(cat "$work/err")"
        "$host" --library "$nlib" --auto-orient Brighten 0 "$work/fx/$name" "$work/nout/$out" 2>/dev/null </dev/null
        if cmp -s "$work/out/$out" "$work/nout/$out"; then ok; else fail "$out differs from the native build"; fi
    done
done

# Fixed results, as the native build gives them: Soften of the sample, and
# Grayscale of it (written grey), in every format written.
for filter in Soften Grayscale; do
    for ext in png bmp jpg tif pnm; do
        win $filter "$sample" "$work/$filter.$ext" || fail "$filter to $ext"
        "$host" --library "$nlib" $filter "$sample" "$work/n$filter.$ext"
        if cmp -s "$work/$filter.$ext" "$work/n$filter.$ext"; then ok; else fail "$filter to $ext differs from the native build"; fi
    done
done

# Animated PNG: every frame filtered and written as APNG, as the native
# build writes it.
for name in $(tr -d '\r' <"$work/fx/list.txt" | awk '$2 == "valid" && $1 ~ /^apng-/ { print $1 }'); do
    win Invert "$work/fx/$name" "$work/out/$name" 2>"$work/err" || fail "$name to APNG: $(cat "$work/err")"
    "$host" --library "$nlib" Invert "$work/fx/$name" "$work/nout/$name" 2>/dev/null </dev/null
    if cmp -s "$work/out/$name" "$work/nout/$name"; then ok; else fail "$name to APNG differs from the native build"; fi
done

# HEIF and AVIF are not read by this build, and it says so.
"$host" --library "$nlib" Invert "$sample" "$work/sample.avif" || fail "the native build writing AVIF"
win Invert "$work/sample.avif" "$work/from-avif.png" 2>"$work/err"
rc=$?
if [ $rc -eq 1 ] && grep -q "sample.avif: a HEIF/AVIF picture, which this build of pixhost does not read" "$work/err" &&
   [ ! -e "$work/from-avif.png" ]; then ok
else fail "an AVIF: status $rc, [$(cat "$work/err")]"; fi
win --format avif Invert "$sample" "$work/to.avif" 2>"$work/err"
rc=$?
if [ $rc -eq 2 ] && grep -q "this build of pixhost does not write AVIF" "$work/err" && [ ! -e "$work/to.avif" ]; then ok
else fail "--format avif: status $rc, [$(cat "$work/err")]"; fi

# WebP and GIF files of other programs (libwebp's tools, ImageMagick) made
# here on the Linux side: each build's results the same bytes, every frame
# of an animation kept in lossless WebP and in PNG, and lossy WebP output
# decoding to the native output's pixels.
other="$work/other"
mkdir -p "$other"
if convert "$sample" -resize 64x48! "$other/s.png" && convert "$other/s.png" -negate "$other/n.png" &&
    cwebp -quiet -lossless "$other/s.png" -o "$other/lossless.webp" &&
    cwebp -quiet -q 75 "$other/s.png" -o "$other/lossy.webp" &&
    convert "$other/s.png" -alpha set -channel A -fx 'i/w' +channel "$other/a.png" &&
    cwebp -quiet -q 80 "$other/a.png" -o "$other/alpha.webp" &&
    img2webp -loop 2 -lossless -d 100 "$other/s.png" -d 150 "$other/n.png" -lossy -d 50 "$other/a.png" \
        -o "$other/anim.webp" >/dev/null &&
    convert -delay 10 "$other/s.png" -colors 100 -delay 20 -dispose previous "$other/a.png" \
        -delay 30 -page +5+7 "$other/n.png" -loop 0 "$other/anim.gif" &&
    convert "$other/s.png" -colors 60 -interlace GIF "$other/interlaced.gif"; then
    for name in lossless.webp lossy.webp alpha.webp anim.webp anim.gif interlaced.gif; do
        for out in png lossless.webp; do
            lossless=""
            [ "$out" = lossless.webp ] && lossless=--lossless
            win $lossless Invert "$other/$name" "$work/out/$name.$out" 2>"$work/err" || fail "$name to $out: $(cat "$work/err")"
            "$host" --library "$nlib" $lossless Invert "$other/$name" "$work/nout/$name.$out" 2>/dev/null </dev/null
            if cmp -s "$work/out/$name.$out" "$work/nout/$name.$out"; then ok; else fail "$name to $out differs from the native build"; fi
        done
        case $name in
            anim.*)
                win --frame 2 Invert "$other/$name" "$work/out/$name.2.png" 2>/dev/null
                "$host" --library "$nlib" --frame 2 Invert "$other/$name" "$work/nout/$name.2.png" 2>/dev/null </dev/null
                if [ -s "$work/nout/$name.2.png" ] && cmp -s "$work/out/$name.2.png" "$work/nout/$name.2.png"; then ok
                else fail "$name --frame 2 differs from the native build"; fi ;;
        esac
        win Invert "$other/$name" "$work/out/$name.lossy.webp" 2>/dev/null || fail "$name to lossy WebP"
        "$host" --library "$nlib" Invert "$other/$name" "$work/nout/$name.lossy.webp" 2>/dev/null </dev/null
        "$host" --library "$nlib" Brighten 0 "$work/out/$name.lossy.webp" "$work/out/$name.lossy.png" 2>/dev/null </dev/null
        "$host" --library "$nlib" Brighten 0 "$work/nout/$name.lossy.webp" "$work/nout/$name.lossy.png" 2>/dev/null </dev/null
        if cmp -s "$work/out/$name.lossy.png" "$work/nout/$name.lossy.png"; then ok
        else fail "$name to lossy WebP decodes to other pixels than the native build's"; fi
    done
    win Invert "$other/anim.gif" "$work/out/x.gif" 2>"$work/err"
    rc=$?
    if [ $rc -eq 2 ] && grep -q "GIF is read but not written" "$work/err" && [ ! -e "$work/out/x.gif" ]; then ok
    else fail "GIF output: status $rc, [$(cat "$work/err")]"; fi
else
    fail "making the WebP and GIF files with the other programs' tools"
fi

# A second run onto the same OUT replaces it.
win Invert "$sample" "$work/again.png" || fail "Invert to again.png"
win Soften "$sample" "$work/again.png" 2>"$work/err" || fail "Soften onto an existing OUT: $(cat "$work/err")"
if cmp -s "$work/again.png" "$work/nSoften.png"; then ok; else fail "the second run onto an existing OUT"; fi

# Past libpng's default limit of a million pixels a side.
"$run" "$prefix" "$tool" flat-png 1000001 2 rgb "$work/wide.png" </dev/null || fail "writing wide.png"
win Invert "$work/wide.png" "$work/wide-out.png" 2>"$work/err" || fail "Invert of 1000001 x 2: $(cat "$work/err")"
"$host" --library "$nlib" Invert "$work/wide.png" "$work/nwide-out.png"
if cmp -s "$work/wide-out.png" "$work/nwide-out.png"; then ok; else fail "Invert of 1000001 x 2 differs from the native build"; fi

# A PNG of many strips: the same file from both builds.
"$ntool" photo-jpeg 1600 1200 baseline "$work/large.jpg" || fail "writing a large JPEG"
win Invert "$work/large.jpg" "$work/large.png" || fail "Invert to a large PNG"
"$host" --library "$nlib" Invert "$work/large.jpg" "$work/nlarge.png"
if cmp -s "$work/large.png" "$work/nlarge.png"; then ok; else fail "a PNG of many strips differs from the native build's"; fi

# BMP and TIFF a band at a time: a bottom-up BMP of many chunks of rows,
# read at its rows' offsets and written at them, top-down BMP fixtures and
# TIFF strips, all the native build's bytes.
win Invert "$work/large.jpg" "$work/large.bmp" || fail "Invert to a large BMP"
"$host" --library "$nlib" Invert "$work/large.jpg" "$work/nlarge.bmp"
if cmp -s "$work/large.bmp" "$work/nlarge.bmp"; then ok; else fail "a large BMP differs from the native build's"; fi
for to in bmp tif png; do
    win Sharpen "$work/nlarge.bmp" "$work/from-bmp.$to" || fail "Sharpen of a large BMP to $to"
    "$host" --library "$nlib" Sharpen "$work/nlarge.bmp" "$work/nfrom-bmp.$to"
    if cmp -s "$work/from-bmp.$to" "$work/nfrom-bmp.$to"; then ok; else fail "a large BMP to $to differs from the native build's"; fi
done
"$host" --library "$nlib" Invert "$work/large.jpg" "$work/nlarge.tif"
win Soften "$work/nlarge.tif" "$work/from-tif.bmp" || fail "Soften of a large TIFF to BMP"
"$host" --library "$nlib" Soften "$work/nlarge.tif" "$work/nfrom-tif.bmp"
if cmp -s "$work/from-tif.bmp" "$work/nfrom-tif.bmp"; then ok; else fail "a large TIFF to BMP differs from the native build's"; fi

# Unicode names, in and out.
cp "$sample" "$work/日本語.png"
(cd "$work" && "$run" "$prefix" "$exe" --library "$dll" Invert 日本語.png "出力 😀.png") || fail "Unicode names"
"$host" --library "$nlib" Invert "$sample" "$work/ninvert.png"
if cmp -s "$work/出力 😀.png" "$work/ninvert.png"; then ok; else fail "Invert with Unicode names"; fi

# Standard input and output, in binary.
"$run" "$prefix" "$exe" --library "$dll" Invert - - <"$sample" >"$work/piped.png" || fail "Invert - -"
if cmp -s "$work/piped.png" "$work/ninvert.png"; then ok; else fail "Invert through standard input and output"; fi

win Blur "$sample" "$work/blur.png" 2>"$work/err"
rc=$?
if [ $rc -eq 2 ] && grep -q "unknown filter 'Blur'" "$work/err" && [ ! -e "$work/blur.png" ]; then ok
else fail "unknown filter: status $rc, [$(cat "$work/err")]"; fi

win gallery "$sample" "$work/gallery" 2>"$work/err" >/dev/null || fail "gallery: $(cat "$work/err")"
if [ -f "$work/gallery/index.html" ] && [ -f "$work/gallery/Soften.png" ] && grep -q "12/12 Soften" "$work/err"; then ok
else fail "gallery output"; fi

if [ -n "$limit" ]; then
    if win --help | grep -q "more than N pixels (default $limit)"; then ok; else fail "--help does not show the default limit $limit"; fi
    win Invert "$work/fx/huge-declared-size.png" "$work/huge.png" 2>"$work/err"
    rc=$?
    if [ $rc -eq 1 ] && grep -q "more than the limit of $limit (--max-pixels)" "$work/err"; then ok
    else fail "a picture above the limit: status $rc, [$(cat "$work/err")]"; fi
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
