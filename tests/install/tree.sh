#!/usr/bin/env bash
# The staged install (stage.sh) holds exactly what the README's Install
# section lists, and each part is what it should be: the help pages those of
# help/, each manual page its man/ source and one for every program, x10d's
# units naming the installed daemon, the programs executable and nothing
# else, the desktop entry's program and icon installed, each icon of the size
# its folder says.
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

# Every manual page from its man/ source; every program with its page (of
# section 1 for bin/, of section 8 for sbin/).
for gz in "$prefix"/share/man/man[18]/*.[18].gz; do
    [ -e "$gz" ] || continue
    page=$(basename "$gz" .gz)
    folder=$(basename "$(dirname "$gz")")
    if [ ! -f "$src/man/$page" ]; then
        fail "share/man/$folder/$page.gz has no source man/$page"
    elif [ "$folder" != "man${page##*.}" ]; then
        fail "share/man/$folder/$page.gz is not in the folder of its section"
    elif ! zcat "$gz" | cmp -s - "$src/man/$page"; then
        fail "share/man/$folder/$page.gz is not man/$page"
    fi
done
for program in "$prefix"/bin/* "$prefix"/sbin/*; do
    [ -e "$program" ] || continue
    name=$(basename "$program")
    case $program in
        */sbin/*) section=8 ;;
        *) section=1 ;;
    esac
    [ -f "$prefix/share/man/man$section/$name.$section.gz" ] ||
        fail "$(basename "$(dirname "$program")")/$name has no manual page share/man/man$section/$name.$section.gz"
done

# x10d's units name the daemon where this install puts it, sbin/ of the
# prefix: ExecStart as packaging/'s, /usr/sbin/x10d there.
for unit in lib/systemd/user/x10d.service:x10d.service lib/systemd/user/x10d@.service:x10d-user@.service \
    lib/systemd/system/x10d@.service:x10d@.service; do
    installed=$prefix/${unit%%:*}
    source_unit=$src/packaging/${unit#*:}
    [ -f "$installed" ] || continue
    want=$(sed -n 's|^ExecStart=/usr/sbin/x10d|ExecStart=/opt/x10/sbin/x10d|p' "$source_unit")
    got=$(grep '^ExecStart=' "$installed")
    if [ -z "$want" ] || [ "$got" != "$want" ]; then
        fail "${unit%%:*} starts '$got', not '$want'"
    fi
    # Nothing else differs from the source.
    diff <(grep -v '^ExecStart=' "$source_unit") <(grep -v '^ExecStart=' "$installed") >/dev/null ||
        fail "${unit%%:*} differs from packaging/${unit#*:} in more than its ExecStart"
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
