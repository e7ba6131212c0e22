#!/usr/bin/env bash
# The run-time table of docs/performance.md: each REXX workload of
# bench/runtime/ run by `regina FILE` and packed (shared and --static) from the
# same file, whole processes pinned to one CPU, and REXXCPS (Regina's
# clause-mix benchmark, from the regina-rexx package's examples) in clauses
# per second: bench/run_runtime.sh BUILD_DIR (configured with
# -DBINDLET_BENCHMARKS=ON and built). `make bench` calls it after run_all.sh;
# the figures go to BUILD_DIR/bench-runtime.txt.
set -euo pipefail

build=$(cd "${1:?usage: bench/run_runtime.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
runs=${BENCH_RUNTIME_RUNS:-11}
work=$build/bench-runtime
bindlet=$build/bindlet
tools=$build/bench
rexxcps=${REXXCPS:-/usr/share/doc/regina-rexx/examples/rexxcps.rexx}
rm -rf "$work"
mkdir -p "$work"
exec > >(tee "$build/bench-runtime.txt") 2>&1

source "$source_dir/bench/lib.sh"

section "run time of REXX workloads: regina FILE against the packed executables (pinned to cpu $cpu, load $(cut -d' ' -f1-3 /proc/loadavg))"
workloads=()
for f in "$source_dir"/bench/runtime/*.rexx; do
  w=$(basename "$f" .rexx)
  workloads+=("$w")
  cp "$f" "$work/$w.rexx"
  "$bindlet" build "$work/$w.rexx" -o "$work/$w" --no-key
  "$bindlet" build "$work/$w.rexx" -o "$work/$w-static" --no-key --static
done
printf '%-12s %12s %12s %8s %12s %8s\n' workload regina_ms packed_ms ratio static_ms ratio \
  > "$work/table.txt"
: > "$work/static-ratios.txt"
: > "$work/shared-ratios.txt"
for w in "${workloads[@]}"; do
  (cd "$work" && "$tools/compare_processes" --runs "$runs" --warmup 1 --cpu "$cpu" --same-output \
    regina regina "./$w.rexx" ::: packed "./$w" ::: packed_static "./$w-static") > "$work/$w.txt"
  ms() { awk -v n="$1" '$1 == n { print $2 }' "$work/$w.txt"; }
  ratio() { awk -v n="$1" '$1 == "ratio" && $2 == n { print $6 }' "$work/$w.txt"; }
  printf '%-12s %12s %12s %8s %12s %8s\n' "$w" "$(ms regina)" "$(ms packed)" "$(ratio packed)" \
    "$(ms packed_static)" "$(ratio packed_static)" >> "$work/table.txt"
  ratio packed_static >> "$work/static-ratios.txt"
  ratio packed >> "$work/shared-ratios.txt"
done
cat "$work/table.txt"
highest_shared=$(sort -g "$work/shared-ratios.txt" | tail -1)
highest_static=$(sort -g "$work/static-ratios.txt" | tail -1)
static_median=$(median "$work/static-ratios.txt")

section "REXXCPS, clauses per second (medians of $runs runs each, in turn)"
if [ -f "$rexxcps" ]; then
  cp "$rexxcps" "$work/rexxcps.rexx"
  "$bindlet" build "$work/rexxcps.rexx" -o "$work/rexxcps" --no-key --call-type command
  "$bindlet" build "$work/rexxcps.rexx" -o "$work/rexxcps-static" --no-key --static \
    --call-type command
  : > "$work/cps-regina.txt"
  : > "$work/cps-packed.txt"
  : > "$work/cps-static.txt"
  cps() { (cd "$work" && taskset -c "$cpu" "$@") | awk '/Performance:/ { print $2 }'; }
  for ((k = 0; k < runs; k++)); do
    cps regina ./rexxcps.rexx >> "$work/cps-regina.txt"
    cps ./rexxcps >> "$work/cps-packed.txt"
    cps ./rexxcps-static >> "$work/cps-static.txt"
  done
  cps_regina=$(median "$work/cps-regina.txt")
  cps_packed=$(median "$work/cps-packed.txt")
  cps_static=$(median "$work/cps-static.txt")
  awk -v r="$cps_regina" -v p="$cps_packed" -v s="$cps_static" 'BEGIN {
    printf "regina %.0f, packed %.0f (%.3f x), --static %.0f (%.3f x)\n", r, p, p / r, s, s / r }'
  cps_ratio=$(awk -v r="$cps_regina" -v s="$cps_static" 'BEGIN { printf "%.3f", s / r }')
else
  say "not measured: no $rexxcps (Debian's regina-rexx has it; or set REXXCPS)"
  cps_ratio=""
fi

section "run-time targets"
# The shared build runs the system's interpreter library itself, as regina
# does: its rows are level with regina's but for the noise.
say "no workload above 1.00 x regina, --static: highest $highest_static, $(verdict "$highest_static" '<=' 1.00)"
say "no workload above 1.00 x regina, shared: highest $highest_shared, $(verdict "$highest_shared" '<=' 1.00)"
say "median workload --static <= 0.90 x regina: $static_median, $(verdict "$static_median" '<=' 0.90)"
if [ -n "$cps_ratio" ]; then
  say "REXXCPS --static >= 1.2 x regina's clauses per second: $cps_ratio, $(verdict "$cps_ratio" '>=' 1.2)"
fi
