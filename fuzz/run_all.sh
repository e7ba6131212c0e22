#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build on JOBS cores until each has made
# RUNS executions or SECONDS have passed, each on a working corpus that starts
# from the build's seeds (and what an earlier run left in it), and prints
# what each one did. FUZZ_ONLY="a b" runs those targets alone.
# Usage: fuzz/run_all.sh BUILD_DIR SECONDS [JOBS [RUNS]]
set -euo pipefail
usage="usage: fuzz/run_all.sh BUILD_DIR SECONDS [JOBS [RUNS]]"
build=${1:?$usage}
seconds=${2:?$usage}
jobs=${3:-$(nproc)}
runs=${4:-100000000}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/fuzz/long"
targets=${FUZZ_ONLY:-$(sed -e 's/#.*//' -e '/^ *$/d' "$here/targets.txt")}

# Each target's runs come in chunks, one process each, that a pool of JOBS
# processes takes in turn: a fast target is done early and leaves its cores
# to the slow ones, and the processes of one target share its corpus (each
# reads what the others found every second). Chunks go to the pool target
# by target, so that all of them move on together until the time runs out.
chunks=$jobs
chunk_runs=$(( (runs + chunks - 1) / chunks ))
start=$(date +%s)
deadline=$(( start + seconds ))

mkdir -p "$out"
# Findings are the artifacts written from here on; an earlier run's stay.
stamp="$out/.started"
touch "$stamp"
for t in $targets; do
  mkdir -p "$out/$t-corpus" "$out/$t-artifacts"
  rm -f "$out/$t".*.log
done

run_chunk() {
  local t=$1 k=$2 left
  left=$(( deadline - $(date +%s) ))
  if [ "$left" -le 0 ]; then return 0; fi
  local dict=()
  if [ -f "$here/$t.dict" ]; then dict=(-dict="$here/$t.dict"); fi
  # A finding ends the chunk; it is counted from the artifacts below.
  "$build/fuzz/${t}_fuzz" -runs="$chunk_runs" -max_total_time="$left" -print_final_stats=1 \
    -artifact_prefix="$out/$t-artifacts/" "${dict[@]}" "$out/$t-corpus" "$build/fuzz/seeds/$t" \
    > "$out/$t.$k.log" 2>&1 || true
}

for k in $(seq 1 "$chunks"); do
  for t in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_chunk "$t" "$k" &
  done
done
wait
elapsed=$(( $(date +%s) - start ))

status=0
slow_units=()
printf '%s s on %s cores, up to %s executions per target\n' "$elapsed" "$jobs" "$runs"
printf '%-13s %14s %10s %10s %6s %7s %9s %9s\n' target executions "exec/s" "per core" cov ft corpus findings
for t in $targets; do
  executions=0 rate_sum=0 processes=0 cov=0 ft=0
  for log in "$out/$t".*.log; do
    [ -f "$log" ] || continue
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    # A chunk that ended by a finding prints no statistics: its last status line counts.
    if [ -z "$n" ]; then
      n=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
      r=0
    fi
    executions=$(( executions + ${n:-0} ))
    if [ "${r:-0}" -gt 0 ]; then rate_sum=$(( rate_sum + r )); processes=$(( processes + 1 )); fi
    line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    c=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<< "$line")
    f=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$line")
    if [ "${c:-0}" -gt "$cov" ]; then cov=$c; fi
    if [ "${f:-0}" -gt "$ft" ]; then ft=$f; fi
  done
  # A slow unit is one that took 10 s or more: on a loaded machine that is
  # the load, not a fault, so it is listed but not counted as a finding.
  findings=$(find "$out/$t-artifacts" -type f -newer "$stamp" \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  slow=$(find "$out/$t-artifacts" -type f -newer "$stamp" -name 'slow-unit-*' | wc -l)
  if [ "$slow" -gt 0 ]; then slow_units+=("$t: $slow"); fi
  if [ "$findings" -gt 0 ]; then status=1; fi
  per_core=$(( processes > 0 ? rate_sum / processes : 0 ))
  printf '%-13s %14s %10s %10s %6s %7s %9s %9s\n' "$t" "$executions" \
    "$(( elapsed > 0 ? executions / elapsed : 0 ))" "$per_core" "$cov" "$ft" \
    "$(find "$out/$t-corpus" -type f | wc -l)" "$findings"
done
if [ "${#slow_units[@]}" -gt 0 ]; then echo "slow units (not findings): ${slow_units[*]}"; fi
if [ "$status" -ne 0 ]; then echo "findings are in $out/TARGET-artifacts/"; fi
exit $status
