#!/usr/bin/env bash
# The staged install (stage.sh) holds exactly what the README's Install
# section lists, and each part is what it should be: the help pages those of
# help/, each manual page its man/ source and one for every program, the
# programs executable and nothing else, the desktop entry's program and icon
# installed, each icon of the size its folder says.
#
#   tree.sh <stage dir> <source dir>
set -u
stage=$1
src=$2
prefix=$stage/root/opt/x10
# shellcheck source=readme_list.sh
source "$(dirname "$0")/readme_list.sh"
failures=()
fail() { failures+=("$*"); }

[ -d "$prefix" ] || { echo "FAIL: nothing installed under $prefix"; exit 1; }
# Nothing outside the prefix.
outside=$(cd "$stage/root" && find . -mindepth 1 -not -path './opt' -not -path './opt/x10' -not -path './opt/x10/*')
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

files=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if ! diffs=$(matches_readme "$src/README.md" <<<"$files"); then
    fail "$diffs"
fi

# The help pages: those of help/, byte for byte.
diff -r "$src/help" "$prefix/share/x10/help" >/dev/null || fail "share/x10/help differs from help/: $(diff -rq "$src/help" "$prefix/share/x10/help")"

# Every manual page from its man/ source; every program with its page.
for gz in "$prefix"/share/man/man1/*.1.gz; do
    page=$(basename "$gz" .gz)
    if [ ! -f "$src/man/$page" ]; then
        fail "share/man/man1/$page.gz has no source man/$page"
    elif ! zcat "$gz" | cmp -s - "$src/man/$page"; then
        fail "share/man/man1/$page.gz is not man/$page"
    fi
done
for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    [ -f "$prefix/share/man/man1/$name.1.gz" ] || fail "bin/$name has no manual page share/man/man1/$name.1.gz"
done

# Programs executable by all, every other file readable by all and not
# executable, every folder 755.
while IFS= read -r file; do
    mode=$(stat -c %a "$prefix/$file")
    case $file in
        bin/* | sbin/*) want=755 ;;
        *) want=644 ;;
    esac
    [ "$mode" = "$want" ] || fail "$file has mode $mode, not $want"
done <<<"$files"
while IFS= read -r dir; do
    mode=$(stat -c %a "$dir")
    [ "$mode" = 755 ] || fail "folder ${dir#"$stage/root"} has mode $mode, not 755"
done < <(find "$stage/root" -mindepth 1 -type d)

# The desktop entry starts an installed program and names an installed icon,
# in every size of the theme and scalable.
entry=$prefix/share/applications/x10.desktop
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$prefix/bin/$exec_program" ] || fail "the desktop entry's Exec=$exec_program is not in bin/"
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    if [ ! -f "$png" ]; then
        fail "no icon $icon.png of ${size}x${size}"
        continue
    fi
    got=$(identify -format '%m %wx%h' "$png" 2>&1)
    [ "$got" = "PNG ${size}x${size}" ] || fail "share/icons/hicolor/${size}x${size}/apps/$icon.png is '$got', not a PNG of ${size}x${size}"
done
svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
grep -q '<svg' "$svg" 2>/dev/null || fail "share/icons/hicolor/scalable/apps/$icon.svg is no SVG"

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    echo "--- installed under $prefix:"
    echo "$files"
    exit 1
fi
echo "1 passed, 0 failed"
