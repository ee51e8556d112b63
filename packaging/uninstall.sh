#!/usr/bin/env bash
# Removes what an install put in place: every file the install's manifest
# lists (CMake's install_manifest.txt, one absolute path a line, the last
# line without a newline), under $DESTDIR when that is set, then the folders
# of X10's own (share/x10/..., share/doc/x10) once they are empty. Folders
# shared with other programs (bin, share/man/man1, the icon theme's) stay.
#
#   [DESTDIR=...] uninstall.sh <manifest>
set -euo pipefail
manifest=$1
if [ ! -f "$manifest" ]; then
    echo "uninstall: no list of installed files at $manifest (nothing was installed from this build tree)" >&2
    exit 1
fi
destdir=${DESTDIR:-}

# Files under a folder this user may not write to are removed through sudo.
first=$(head -n 1 "$manifest")
if [ -n "$first" ] && [ "$(id -u)" != 0 ] && [ ! -w "$(dirname "$destdir$first")" ]; then
    exec sudo env DESTDIR="$destdir" "$0" "$@"
fi

# A folder that belongs to X10 alone: share/x10 and what it holds, and
# share/doc/x10.
own_folder() { [[ "$1/" == */share/x10/* || "$1" == */share/doc/x10 ]]; }

removed=0
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    path=$destdir$file
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f -- "$path"
        echo "-- Removed: $path"
        removed=$((removed + 1))
    fi
    dir=$(dirname "$file")
    while own_folder "$dir" && [ -d "$destdir$dir" ]; do
        rmdir --ignore-fail-on-non-empty -- "$destdir$dir"
        [ -d "$destdir$dir" ] && break
        echo "-- Removed: $destdir$dir/"
        dir=$(dirname "$dir")
    done
done <"$manifest"
echo "uninstall: $removed files removed"
