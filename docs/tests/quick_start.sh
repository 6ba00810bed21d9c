#!/bin/bash
# quick_start.sh SOURCE PIXHOST LIBRARY WORK [PYTHON PACKAGE_STAGE]
# Runs the README's quick starts as they are written, in an empty folder that
# holds what they name: photo.jpg and a folder holiday/ of pictures. The
# commands are read from the README's first sh block (but its make install,
# which the install test covers: pixhost is the build's) and its first
# python block, so the test follows the README.
set -u
src=$1 pixhost=$2 library=$3 work=$4 python=${5:-} stage=${6:-}
source "$src/examples/tests/harness.sh"
rm -rf "$work" && mkdir -p "$work/bin" "$work/holiday/day 2"

# pixhost as an installed one is found: on PATH, with its library.
printf '#!/bin/sh\nexec "%s" --library "%s" "$@"\n' "$pixhost" "$library" > "$work/bin/pixhost"
chmod +x "$work/bin/pixhost"
export PATH=$work/bin:$PATH

first_block() {  # the lines of the README's first block of kind $1
    sed -n "/^\`\`\`$1\$/,/^\`\`\`\$/p" "$src/README.md" | sed -n '2,/^```$/p' | sed '$d'
}
first_block sh | sed 's/[[:space:]]\+#.*$//' > "$work/commands.sh"
check "the README's quick start has pixhost commands" grep -q '^pixhost ' "$work/commands.sh"

cd "$work"
check "photo.jpg" pixhost Brighten 0 "$src/samples/sample.png" photo.jpg
check "holiday/" pixhost Invert "$src/samples/sample.png" holiday/beach.png
check "holiday/day 2/" pixhost Sepia "$src/samples/sample.png" "holiday/day 2/hill.jpg"
while IFS= read -r line; do
    case $line in
        ''|'make install '*) continue ;;
    esac
    check "$line" bash -c "$line >/dev/null"
done < "$work/commands.sh"

check "sepia.jpg is a JPEG" test "$(head -c 3 sepia.jpg | od -An -tx1 | tr -d ' ')" = ffd8ff
check "darker/ holds every picture of holiday/" test -s darker/beach.png -a -s "darker/day 2/hill.jpg"
check "gallery/index.html" test -s gallery/index.html

if [ -n "$python" ] && [ -d "$stage" ]; then
    first_block python > python_start.py
    check "the README's Python start" env PYTHONPATH="$stage" "$python" python_start.py
    check "sepia.png is a PNG" test "$(head -c 4 sepia.png | od -An -tx1 | tr -d ' ')" = 89504e47
fi
finish
