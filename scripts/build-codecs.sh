#!/bin/sh
# build-codecs.sh OUTDIR [win32|win64|fuzz]
# Builds zlib, libpng, libjpeg-turbo, libtiff, libwebp (with its demux and
# mux libraries) and giflib as static libraries from Debian's
# source packages of the versions installed for the native build, so that
# every build decodes a file to the same pixels:
#   win32  cross-compiled for i686 mingw, into OUTDIR/win32 (the default);
#   win64  cross-compiled for x86-64 mingw, into OUTDIR/win64;
#   fuzz   native, with clang's fuzzer coverage, ASan and UBSan, into
#          OUTDIR/fuzz, for the fuzz target.
# Each is built once: a stamp naming the versions makes later runs return at
# once, and the sources are fetched once for both.
#
# The deb-src entries are private to OUTDIR: they mirror the machine's own
# archive and suites, and apt is pointed at them by options, so the
# machine's apt configuration is never changed.
set -eu

out=$(mkdir -p "$1" && cd "$1" && pwd)
target=${2:-win32}
jobs=${JOBS:-4}
case $target in
    win32 | win64)
        if [ "$target" = win32 ]; then host=i686-w64-mingw32 processor=x86
        else host=x86_64-w64-mingw32 processor=AMD64; fi
        cc=$host-gcc-win32
        cxx=$host-g++-win32
        ar=$host-ar
        flags="-O2 -msse2 -mfpmath=sse -ffp-contract=off"
        simd=ON ;;
    fuzz)
        cc=clang
        cxx=clang++
        ar=ar
        flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
        simd=OFF ;;
    *) echo "build-codecs.sh: unknown target $target" >&2; exit 2 ;;
esac

version() { dpkg-query -W -f='${source:Version}' "$1"; }
zlib_v=$(version zlib1g-dev)
png_v=$(version libpng-dev)
jpeg_v=$(version libjpeg62-turbo-dev)
tiff_v=$(version libtiff-dev)
webp_v=$(version libwebp-dev)
gif_v=$(version libgif-dev)
want="zlib=$zlib_v libpng1.6=$png_v libjpeg-turbo=$jpeg_v tiff=$tiff_v libwebp=$webp_v giflib=$gif_v"
prefix=$out/$target
stamp=$prefix/versions
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
echo "building the picture codecs ($target): $want"

# The sources, fetched once; builds of several targets at once take turns.
src=$out/src
exec 9>"$out/.fetch-lock"
flock 9
if [ ! -f "$src/versions" ] || [ "$(head -1 "$src/versions")" != "$want" ]; then
    # A private apt configuration with the deb-src twins of the machine's sources.
    apt=$out/apt
    rm -rf "$apt" && mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    aptopts="-o Dir::Etc::SourceParts=$apt/sources.list.d -o Dir::Etc::SourceList=/dev/null
      -o Dir::State::Lists=$apt/lists -o Dir::Cache=$apt/cache -o Debug::NoLocking=1"
    # shellcheck disable=SC2086
    apt-get $aptopts -qq update
    rm -rf "$src" && mkdir -p "$src"
    # Fetches PACKAGE's source of VERSION or, where the archive lists that
    # version but does not serve its files, of the newest older version that
    # it serves; prints the version fetched.
    fetch() {
        # shellcheck disable=SC2086
        for v in $2 $(apt-cache $aptopts showsrc "$1" | sed -n 's/^Version: //p' | sort -V -r -u); do
            if dpkg --compare-versions "$v" le "$2" &&
                (cd "$src" && apt-get $aptopts -qq source --download-only "$1=$v" >/dev/null 2>&1); then
                echo "$v"
                return 0
            fi
        done
        echo "build-codecs.sh: no source of $1 $2 or older can be fetched" >&2
        return 1
    }
    got="zlib=$(fetch zlib "$zlib_v") libpng1.6=$(fetch libpng1.6 "$png_v") libjpeg-turbo=$(fetch libjpeg-turbo "$jpeg_v") tiff=$(fetch tiff "$tiff_v")"
    got="$got libwebp=$(fetch libwebp "$webp_v") giflib=$(fetch giflib "$gif_v")"
    for dsc in "$src"/*.dsc; do
        (cd "$src" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
    done
    printf '%s\n%s\n' "$want" "$got" >"$src/versions"
fi
flock -u 9
got=$(sed -n 2p "$src/versions")
if [ "$got" != "$want" ]; then
    echo "build-codecs.sh: WARNING: the archive does not serve every installed version's source;" >&2
    echo "build-codecs.sh:   installed: $want" >&2
    echo "build-codecs.sh:   built:     $got" >&2
fi

rm -rf "$prefix" && mkdir -p "$prefix/include" "$prefix/lib"
build=$out/build-$target
rm -rf "$build" && mkdir -p "$build"
toolchain=$build/toolchain.cmake
if [ "$target" != fuzz ]; then
    cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
else
    printf 'set(CMAKE_C_COMPILER %s)\nset(CMAKE_CXX_COMPILER %s)\n' "$cc" "$cxx" >"$toolchain"
fi

# zlib
z=$(find "$src" -maxdepth 1 -type d -name 'zlib-*' | head -1)
mkdir -p "$build/zlib"
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
    uncompr zutil; do
    # shellcheck disable=SC2086
    $cc $flags -D_LARGEFILE64_SOURCE=1 -c "$z/$c.c" -o "$build/zlib/$c.o"
done
$ar rcs "$prefix/lib/libz.a" "$build/zlib"/*.o
cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"

# libpng
p=$(find "$src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
cmake -S "$p" -B "$build/png" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=ON -DZLIB_INCLUDE_DIRS="$prefix/include" \
    -DZLIB_LIBRARIES="$prefix/lib/libz.a" -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_FILES=ON >/dev/null
cmake --build "$build/png" -j"$jobs" >/dev/null
cmake --install "$build/png" >/dev/null

# libjpeg-turbo; for Windows with its SIMD code, as on the native build
j=$(find "$src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
cmake -S "$j" -B "$build/jpeg" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=$simd -DWITH_JPEG8=OFF \
    -DCMAKE_ASM_NASM_COMPILER=nasm >/dev/null
cmake --build "$build/jpeg" -j"$jobs" >/dev/null
cmake --install "$build/jpeg" >/dev/null

# libtiff with only the codecs pixhost reads (zlib and libjpeg as built
# above; none of its optional libraries), without its tools and documents
t=$(find "$src" -maxdepth 1 -type d -name 'tiff-*' | head -1)
cmake -S "$t" -B "$build/tiff" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dtiff-deprecated=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=OFF -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpixarlog=OFF \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build/tiff" -j"$jobs" >/dev/null
cmake --install "$build/tiff" >/dev/null

# libwebp with its demux and mux libraries, without its tools; its SIMD
# code is chosen at run time by the CPU, as on the native build
w=$(find "$src" -maxdepth 1 -type d -name 'libwebp-*' | head -1)
cmake -S "$w" -B "$build/webp" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON >/dev/null
cmake --build "$build/webp" -j"$jobs" >/dev/null
cmake --install "$build/webp" >/dev/null

# giflib's decoder: a handful of C files, no build system of its own to
# cross-compile with
g=$(find "$src" -maxdepth 1 -type d -name 'giflib-*' | head -1)
mkdir -p "$build/gif"
for c in dgif_lib gifalloc gif_err gif_hash openbsd-reallocarray; do
    # shellcheck disable=SC2086
    $cc $flags -c "$g/$c.c" -o "$build/gif/$c.o"
done
$ar rcs "$prefix/lib/libgif.a" "$build/gif"/*.o
cp "$g/gif_lib.h" "$prefix/include/"

for lib in libz.a libpng16.a libjpeg.a libtiff.a libwebp.a libwebpdemux.a libwebpmux.a libgif.a; do
    [ -f "$prefix/lib/$lib" ] || { echo "build-codecs.sh: $lib was not built" >&2; exit 1; }
done
echo "$got" >"$prefix/built-versions"
echo "$want" >"$stamp"
