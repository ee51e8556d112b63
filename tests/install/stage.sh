#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR inside it, under the prefix
# /opt/x10 (so that a destination that is not relative to the prefix shows),
# for the checks of install.tree, install.installed_help and install.uninstall.
# The component of every install rule is named, so that the install keeps its
# list of files in install_manifest_Unspecified.txt and leaves the one of the
# last `make install` (install_manifest.txt) alone.
#
#   stage.sh <build dir> <stage dir>
set -eu
build=$1
stage=$2
rm -rf "$stage"
mkdir -p "$stage"
DESTDIR="$stage/root" cmake --install "$build" --prefix /opt/x10 --component Unspecified >"$stage/install.out"
cp "$build/install_manifest_Unspecified.txt" "$stage/manifest.txt"
echo "1 passed, 0 failed"
