#!/usr/bin/env bash
# `make uninstall`'s script removes a staged install (a copy of stage.sh's,
# so that the stage stays for the other checks) by its list of files: no
# file of it is left, nor X10's own folders (share/x10, share/doc/x10); the
# folders it shares with other programs stay.
#
#   uninstalled.sh <stage dir> <source dir>
set -u
stage=$1
src=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$stage/manifest.txt" ] || fail "no staged install at $stage"
copy=$stage-uninstall
rm -rf "$copy"
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy"
cp -a "$stage/root" "$copy/root"
prefix=$copy/root/opt/x10
DESTDIR="$copy/root" "$src/packaging/uninstall.sh" "$stage/manifest.txt" >"$copy/uninstall.out" 2>&1 ||
    fail "uninstall.sh failed: $(cat "$copy/uninstall.out")"
left=$(cd "$copy/root" && find . \( -type f -o -type l \))
[ -z "$left" ] || fail "left after uninstalling: $left"
for own in share/x10 share/doc/x10; do
    [ -e "$prefix/$own" ] && fail "the folder $own is left after uninstalling"
done
[ -d "$prefix/share/man/man1" ] || fail "the shared folder share/man/man1 was removed"
echo "1 passed, 0 failed"
