#!/usr/bin/env bash
# `make uninstall`'s script removes the staged install (stage.sh) by its list
# of files: no file of it is left, nor X10's own folders (share/x10,
# share/doc/x10); the folders it shares with other programs stay. Then the
# stage goes.
#
#   uninstalled.sh <stage dir> <source dir>
set -u
stage=$1
src=$2
prefix=$stage/root/opt/x10
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$stage/manifest.txt" ] || fail "no staged install at $stage"
DESTDIR="$stage/root" "$src/packaging/uninstall.sh" "$stage/manifest.txt" >"$stage/uninstall.out" 2>&1 ||
    fail "uninstall.sh failed: $(cat "$stage/uninstall.out")"
left=$(cd "$stage/root" && find . \( -type f -o -type l \))
[ -z "$left" ] || fail "left after uninstalling: $left"
for own in share/x10 share/doc/x10; do
    [ -e "$prefix/$own" ] && fail "the folder $own is left after uninstalling"
done
[ -d "$prefix/share/man/man1" ] || fail "the shared folder share/man/man1 was removed"
rm -rf "$stage"
echo "1 passed, 0 failed"
