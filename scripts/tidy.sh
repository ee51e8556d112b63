#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over every production source file of
# a configured build tree: the program, its resources, the platform, the
# simulator, x10ctl and x10d. Usage: scripts/tidy.sh BUILD_DIR JOBS
# The build's compile_commands.json also holds the fuzz targets' and tests'
# compilations of some of those files; only the production targets' own
# entries are kept, one per file, in BUILD_DIR/tidy/compile_commands.json.
set -euo pipefail
build=${1:?usage: tidy.sh BUILD_DIR JOBS}
jobs=${2:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
out=$build/tidy
mkdir -p "$out"

python3 - "$root" "$build/compile_commands.json" "$out/compile_commands.json" <<'PY'
import json, re, sys
root, src, dst = sys.argv[1:4]
folders = ("app", "link", "units", "commands", "monitor", "resources", "platform", "sim", "ctl", "daemon")
production = re.compile(r"^" + re.escape(root) + r"/(" + "|".join(folders) + r")/")
# Objects of the fuzz targets, tests and benchmarks are not the production build's.
other = re.compile(r"CMakeFiles/(fuzz|tests?|bench)[^ ]*|/(fuzz|tests|bench)/CMakeFiles/")
seen, keep = set(), []
for entry in json.load(open(src)):
    command = entry.get("command") or " ".join(entry.get("arguments", []))
    if not production.match(entry["file"]) or other.search(command):
        continue
    if entry["file"] in seen:
        continue
    seen.add(entry["file"])
    keep.append(entry)
json.dump(keep, open(dst, "w"), indent=1)
print(f"clang-tidy: {len(keep)} files", file=sys.stderr)
PY

if command -v run-clang-tidy >/dev/null; then
  run-clang-tidy -quiet -p "$out" -j "$jobs"
else
  python3 -c 'import json,sys; print("\n".join(e["file"] for e in json.load(open(sys.argv[1]))))' \
    "$out/compile_commands.json" |
    xargs -P "$jobs" -n 1 clang-tidy --quiet -p "$out"
fi
