#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds, side
# by side, each on a working corpus that starts from the committed seeds, and
# prints what each one did. Usage: fuzz/run_all.sh BUILD_DIR SECONDS
set -euo pipefail
build=${1:?usage: fuzz/run_all.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz/run_all.sh BUILD_DIR SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/fuzz/long"
mkdir -p "$out"
targets="decode expand generator"
pids=""
for t in $targets; do
  mkdir -p "$out/$t-corpus" "$out/$t-artifacts"
  # One process per target: three cores in all.
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$out/$t-artifacts/" "$out/$t-corpus" "$here/corpus/$t" \
    > "$out/$t.log" 2>&1 &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
for t in $targets; do
  echo "== $t"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$out/$t.log" || true
  grep -E '^#[0-9]+.*(DONE|cov:)' "$out/$t.log" | tail -1 || true
  echo "corpus: $(ls "$out/$t-corpus" | wc -l) inputs; findings: $(ls "$out/$t-artifacts" | wc -l)"
done
exit $status
