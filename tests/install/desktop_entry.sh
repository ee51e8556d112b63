#!/usr/bin/env bash
# The desktop entry is valid by the freedesktop.org rules: desktop-file-validate
# says nothing at all (no error, no warning, no hint).
#
#   desktop_entry.sh <x10.desktop>
set -u
entry=$1
if ! command -v desktop-file-validate >/dev/null 2>&1; then
    echo "FAIL: desktop-file-validate is not installed (make deps installs desktop-file-utils)"
    exit 1
fi
said=$(desktop-file-validate "$entry" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$said" ]; then
    echo "FAIL: desktop-file-validate $entry (status $status):"
    echo "$said"
    exit 1
fi
echo "1 passed, 0 failed"
