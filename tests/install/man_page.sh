#!/usr/bin/env bash
# A manual page renders at 80 columns without a single warning of groff's
# (every kind: an unknown macro, a bad escape, a line that cannot be broken),
# and its NAME section is one whatis/apropos can index.
#
#   man_page.sh <page.1 or page.8>
set -u
page=$1
name=$(basename "$page")
name=${name%.*}
work=$(mktemp -d /tmp/x10-man.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $page: $*"; exit 1; }

MANWIDTH=80 man -E UTF-8 --warnings=w -l "$page" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "man ended with status $status: $(cat "$work/err")"
[ -s "$work/err" ] && fail "man warned: $(cat "$work/err")"
for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -qx "$section" "$work/out" || fail "no $section section"
done
# lexgrog reads the NAME line as apropos will: "<name> - <what it is>".
whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot read its NAME section: $whatis"
[[ "$whatis" == *": \"$name - "* ]] || fail "its NAME section does not start with '$name - ': $whatis"
echo "1 passed, 0 failed"
