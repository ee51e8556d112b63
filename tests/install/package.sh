#!/usr/bin/env bash
# The Debian package that `make package` makes, built here into a folder of
# its own: its control fields (name, version, section, maintainer, the
# libraries dpkg-shlibdeps found and the font), and its files, which are those
# of the README's Install section under /usr, owned by root.
#
#   package.sh <build dir> <source dir> <work dir>
set -u
build=$1
src=$2
work=$3
# shellcheck source=readme_list.sh
source "$(dirname "$0")/readme_list.sh"
failures=()
fail() { failures+=("$*"); }

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.out" 2>&1; then
    echo "FAIL: cpack failed:"
    cat "$work/cpack.out"
    exit 1
fi
debs=("$work"/x10_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: cpack made no one x10_*.deb: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = x10 ] || fail "Package is '$(field Package)', not x10"
[ "$(field Version)" = 1.0 ] || fail "Version is '$(field Version)', not 1.0"
[ "$(field Section)" = electronics ] || fail "Section is '$(field Section)', not electronics"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' has no address"
[ "$(basename "$deb")" = "x10_1.0_$(dpkg --print-architecture).deb" ] || fail "the file is named $(basename "$deb")"
depends=$(field Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6 fonts-dejavu-core; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
summary=$(field Description | head -n 1)
[ -n "$summary" ] || fail "the Description has no summary"
long=$(field Description | sed 1d)
[ -n "$long" ] || fail "the Description has no long text"
awk 'length > 80 { exit 1 }' <<<"$long" || fail "a line of the Description is longer than 80"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot list the package"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
outside=$(grep -v '^\./usr/' <<<"$files")
[ -z "$outside" ] || fail "files outside /usr: $outside"
# shellcheck disable=SC2001 # each line's ./usr/, at its start
if ! diffs=$(sed 's|^\./usr/||' <<<"$files" | matches_readme "$src/README.md"); then
    fail "$diffs"
fi
# Stripped programs, as Debian ships them.
dpkg-deb -x "$deb" "$work/tree"
for program in "$work"/tree/usr/bin/* "$work"/tree/usr/sbin/*; do
    [ -e "$program" ] || continue
    file -b "$program" | grep -q ', stripped' || fail "$(basename "$program") is not stripped: $(file -b "$program")"
done

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    exit 1
fi
echo "1 passed, 0 failed"
