#!/usr/bin/env bash
# The lines of the project's code that the fuzz targets reach: each target
# of a coverage build runs once over the build's seeds and the working
# corpus of the last long run, and llvm-cov reports per file.
# Usage: fuzz/coverage.sh COVERAGE_BUILD LONG_RUN_DIR
set -euo pipefail
usage="usage: fuzz/coverage.sh COVERAGE_BUILD LONG_RUN_DIR"
build=${1:?$usage}
long=${2:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/fuzz/coverage"
targets=$(sed -e 's/#.*//' -e '/^ *$/d' "$here/targets.txt")
rm -rf "$out"
mkdir -p "$out"
objects=()
for t in $targets; do
  corpora=("$build/fuzz/seeds/$t")
  if [ -d "$long/$t-corpus" ]; then corpora+=("$long/$t-corpus"); fi
  # One profile per process: scan_fuzz's parser runs in a child of its own.
  LLVM_PROFILE_FILE="$out/$t-%p.profraw" "$build/fuzz/${t}_fuzz" -runs=0 "${corpora[@]}" \
    > "$out/$t.log" 2>&1
  objects+=(-object "$build/fuzz/${t}_fuzz")
done
llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/all.profdata"
# The code the targets exercise, not the harnesses or the system's headers.
# The sources are compiled with their folders mapped to ".", which the
# report shows as the folder doubled (launcher/launcher/bindlet.cc).
llvm-cov-14 report -instr-profile="$out/all.profdata" "${objects[@]:1}" \
  -ignore-filename-regex='(^/usr/|_fuzz\.cc$|config\.h$)' -show-region-summary=false \
  -show-branch-summary=false -show-instantiation-summary=false | tee "$out/report.txt"
