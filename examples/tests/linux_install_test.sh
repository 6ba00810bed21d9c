#!/bin/bash
# linux_install_test.sh SOURCE BUILD VERSION CMAKE WORK
# Installs the build into a temporary prefix and uses it as a host developer
# would: the tree, the soname, pkg-config, find_package, the example host.
set -u
src=$1 build=$2 version=$3 cmake=$4 work=$5
major=${version%%.*}
prefix=$work/prefix
source "$(dirname "$0")/harness.sh"
rm -rf "$work" && mkdir -p "$work"

check "cmake --install" "$cmake" --install "$build" --prefix "$prefix"

lib=$prefix/lib
check "the library and its two links" test -f "$lib/libpixwash.so.$version" -a ! -L "$lib/libpixwash.so.$version" \
    -a "$(readlink "$lib/libpixwash.so.$major")" = "libpixwash.so.$version" \
    -a "$(readlink "$lib/libpixwash.so")" = "libpixwash.so.$major"
check "soname libpixwash.so.$major" \
    grep -q "SONAME.*\[libpixwash.so.$major\]" <(readelf -d "$lib/libpixwash.so.$version")
for f in include/pixwash/pixwash.h include/pixwash/pixwash_filters.h include/pixwash/pixwash_records.h lib/pkgconfig/pixwash.pc \
    lib/cmake/pixwash/pixwashConfig.cmake lib/cmake/pixwash/pixwashConfigVersion.cmake \
    share/man/man1/pixhost.1 share/pixwash/install-manifest.txt; do
    check "$f" test -s "$prefix/$f"
done
check "bin/pixhost" test -x "$prefix/bin/pixhost"
check "no cliparg unless asked" test ! -e "$prefix/bin/cliparg"
check "pixhost's RUNPATH is \$ORIGIN/../lib" \
    grep -q 'R.*PATH.*\[\$ORIGIN/\.\./lib\]' <(readelf -d "$prefix/bin/pixhost")
check "the installed pixhost finds the installed library" \
    "$prefix/bin/pixhost" Invert "$src/samples/sample.png" "$work/inverted.png"
check "pixhost --version" test "$("$prefix/bin/pixhost" --version)" = "pixhost $version"

# The example host through pkg-config, as C99 and as C++.
export PKG_CONFIG_PATH=$lib/pkgconfig
check "pkg-config version" test "$(pkg-config --modversion pixwash)" = "$version"
flags=$(pkg-config --cflags --libs pixwash)
check "host.c as C99" cc -std=c99 -Wall -Wextra -pedantic -Werror "$src/examples/host.c" $flags -o "$work/host"
check "host.c as C++" c++ -x c++ -Wall -Wextra -pedantic -Werror "$src/examples/host.c" -x none $flags -o "$work/host_cxx"
for h in host host_cxx; do
    check "$h prints the expected pixels" \
        cmp -s "$src/examples/tests/host.expected" <(LD_LIBRARY_PATH=$lib "$work/$h")
done

# The C snippet of docs/host-developers.md, as C99 and as C++.
sed -n '/^```c$/,/^```$/p' "$src/docs/host-developers.md" | sed '/^```/d' > "$work/readme_snippet.c"
check "the documented snippet as C99" cc -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags pixwash) \
    -c "$work/readme_snippet.c" -o "$work/s1.o"
check "the documented snippet as C++" c++ -x c++ -Wall -Wextra -pedantic -Werror $(pkg-config --cflags pixwash) \
    -c "$work/readme_snippet.c" -o "$work/s2.o"

# The CMake consumer, against the same prefix.
check "consumer configures" "$cmake" -S "$src/examples/consumer" -B "$work/consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
check "consumer builds" "$cmake" --build "$work/consumer"
check "consumer's host prints the expected pixels" \
    cmp -s "$src/examples/tests/host.expected" <("$work/consumer/host")

# The same project with the library built from the sources beside it.
check "consumer with add_subdirectory configures" "$cmake" -S "$src/examples/consumer" -B "$work/subdir" \
    -DPIXWASH_SOURCE_DIR="$src" -DCMAKE_BUILD_TYPE=Release
check "consumer with add_subdirectory builds" "$cmake" --build "$work/subdir" -j4
check "its host prints the expected pixels" cmp -s "$src/examples/tests/host.expected" <("$work/subdir/host")

finish
