#!/bin/sh
# uninstall.sh PREFIX: removes what the installs into PREFIX wrote (make
# install, cmake --install), as PREFIX/share/pixwash/install-manifest.txt
# lists it: each file (and the bytecode python3 made of the package's
# modules), then each folder the installs made, if nothing else is in it.
# Nothing outside PREFIX is touched. DESTDIR is honoured as by the install.
set -eu
[ $# -eq 1 ] || { echo "usage: uninstall.sh PREFIX" >&2; exit 2; }
prefix=${1%/}
root=${DESTDIR:-}
manifest=$root$prefix/share/pixwash/install-manifest.txt
if [ ! -f "$manifest" ]; then
    echo "uninstall: nothing to remove in $prefix (no $manifest)" >&2
    exit 1
fi
entries=$(cat "$manifest")
files=0 folders=0 kept=""
# Files first, then folders deepest first.
while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    case "$entry" in
        "$prefix"/*) ;;
        *) echo "uninstall: $entry is not in $prefix: left alone" >&2; continue ;;
    esac
    if [ -e "$root$entry" ] || [ -L "$root$entry" ]; then
        rm -f "$root$entry"
        files=$((files + 1))
    fi
    case "$entry" in
        *.py)
            name=$(basename "$entry" .py)
            rm -f "$root$(dirname "$entry")/__pycache__/$name".*.pyc
            rmdir "$root$(dirname "$entry")/__pycache__" 2>/dev/null || true ;;
    esac
done <<LIST
$(printf '%s\n' "$entries" | grep -v '/$')
LIST
while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    case "$entry" in
        "$prefix"/*) ;;
        *) continue ;;
    esac
    [ -d "$root$entry" ] || continue
    if rmdir "$root$entry" 2>/dev/null; then
        folders=$((folders + 1))
    else
        kept="$kept ${entry%/}"
    fi
done <<LIST
$(printf '%s\n' "$entries" | grep '/$' | sort -r)
LIST
echo "uninstall: removed $files files and $folders folders from $prefix"
[ -z "$kept" ] || echo "uninstall: kept, for files the install did not write:$kept"
