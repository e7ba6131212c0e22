#!/usr/bin/env bash
# Runs every measurement of docs/performance.md on this machine and prints the
# figures beside their targets: bench/run_all.sh BUILD_DIR (configured with
# -DBINDLET_BENCHMARKS=ON and built). `make bench` calls it. The figures also go
# to BUILD_DIR/bench-results.txt, and the plot of start-up time and peak memory
# by program size to BUILD_DIR/performance.svg (gnuplot, bench/plot.gp).
set -euo pipefail

build=$(cd "${1:?usage: bench/run_all.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
work=$build/bench-work
bindlet=$build/bindlet
tools=$build/bench
pin=(taskset -c "$cpu")
rm -rf "$work"
mkdir -p "$work"
exec > >(tee "$build/bench-results.txt") 2>&1

source "$source_dir/bench/lib.sh"
# field NAME COLUMN FILE: the column of the row whose first word is NAME.
field() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$3"; }
ratio_of() { awk -v n="$1" '$1 == "ratio" && $2 == n { v = $6; sub(",", "", v); print v }' "$2"; }

section "machine"
say "cpus online: $(nproc); pinned to cpu $cpu"
say "cpu: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
say "kernel: $(uname -r); memory: $(awk '/MemTotal/ { print $2 " kB" }' /proc/meminfo)"
say "load: $(cut -d' ' -f1-3 /proc/loadavg)"
say "interpreter: $(regina -v 2>&1 | head -1)"
say "zlib: $(awk '/define ZLIB_VERSION/ { print $3 }' /usr/include/zlib.h)"
say "compiler: $(${CXX:-c++} --version | head -1)"

section "decode and expand_program (Google Benchmark, medians of 10 interleaved repetitions)"
"${pin[@]}" "$tools/launcher_bench" --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median"' | tr -d '"' > "$work/micro.csv"
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
micro() { awk -F, -v n="$1_median" -v c="$2" '$1 == n { print $c }' "$work/micro.csv"; }
decode_rate=$(micro decode/16MiB 6)
memcpy_rate=$(micro memcpy/16MiB 6)
awk -v d="$decode_rate" -v m="$memcpy_rate" 'BEGIN {
  printf "decode 16 MiB: %.2f GB/s; memcpy of the same bytes: %.2f GB/s\n", d / 1e9, m / 1e9 }'
printf '%-10s %16s %16s %18s %10s\n' size expand_us uncompress_us uncompress_reused expand/unc
for size in 1024 1048576 16777216; do
  e=$(micro "expand_program/$size" 3)
  u=$(micro "uncompress/$size" 3)
  r=$(micro "uncompress_reused_buffer/$size" 3)
  awk -v s="$size" -v e="$e" -v u="$u" -v r="$r" \
    'BEGIN { printf "%-10s %16.1f %16.1f %18.1f %10.3f\n", s, e, u, r, e / u }'
done
expand_ratio=$(awk -v e="$(micro expand_program/16777216 3)" \
  -v u="$(micro uncompress/16777216 3)" 'BEGIN { printf "%.3f", e / u }')

section "programs"
# The programs of the size curve: name, bytes (hello is examples/hello.rexx),
# label on the plot and how many runs each whole-process comparison makes (at
# least 30: the targets take the 90th percentile too).
curve=(hello 0 "hello" 1000
       p4k 4096 "4 KiB" 400
       p16k 16384 "16 KiB" 300
       p64k 65536 "64 KiB" 150
       p256k 262144 "256 KiB" 60
       p1m 1048576 "1 MiB" 60
       p4m 4194304 "4 MiB" 30
       p16m 16777216 "16 MiB" 30)
programs=()
for ((k = 0; k < ${#curve[@]}; k += 4)); do programs+=("${curve[k]}"); done
cp "$source_dir/examples/hello.rexx" "$work/hello.rexx"
for ((k = 4; k < ${#curve[@]}; k += 4)); do
  "$tools/make_rexx_program" "${curve[k + 1]}" "$work/${curve[k]}.rexx"
done
static_option=""
if "$bindlet" --help | grep -q -- '--static'; then static_option="--static"; fi
precompile_option=""
if "$bindlet" --help | grep -q -- '--precompile'; then precompile_option="--precompile"; fi
for p in "${programs[@]}"; do
  "$bindlet" build "$work/$p.rexx" -o "$work/$p" --no-key
  if [ -n "$static_option" ]; then
    "$bindlet" build "$work/$p.rexx" -o "$work/$p-static" --no-key --static
  fi
  if [ -n "$precompile_option" ]; then
    "$bindlet" build "$work/$p.rexx" -o "$work/$p-pre" --no-key --precompile
  fi
  if [ -n "$precompile_option" ] && [ -n "$static_option" ]; then
    "$bindlet" build "$work/$p.rexx" -o "$work/$p-spre" --no-key --precompile --static
  fi
done
say "static build: ${static_option:-not available in this bindlet}"
say "precompiled build: ${precompile_option:-not available in this bindlet}"
printf '%-8s %12s %12s %12s %14s %14s\n' program bytes stream exe exe_static exe_precompiled
for p in "${programs[@]}"; do
  stream=$("$bindlet" record "$work/$p.rexx" -o - --no-key |
    awk '/^int32_t compressed_length/ { gsub(";", ""); print $4 }')
  static_size=-
  if [ -n "$static_option" ]; then static_size=$(stat -c %s "$work/$p-static"); fi
  pre_size=-
  if [ -n "$precompile_option" ]; then pre_size=$(stat -c %s "$work/$p-pre"); fi
  printf '%-8s %12s %12s %12s %14s %14s\n' "$p" "$(stat -c %s "$work/$p.rexx")" "$stream" \
    "$(stat -c %s "$work/$p")" "$static_size" "$pre_size"
done

section "bindlet build (wall time of the whole command, compiler included)"
"$tools/compare_processes" --runs 10 --warmup 1 --cpu "$cpu" \
  build_1MiB "$bindlet" build "$work/p1m.rexx" -o "$work/p1m-again" --no-key | tee "$work/build1m.txt"
"$tools/compare_processes" --runs 5 --warmup 1 --cpu "$cpu" \
  build_16MiB "$bindlet" build "$work/p16m.rexx" -o "$work/p16m-again" --no-key |
  tee "$work/build16m.txt"
build_1m=$(field build_1MiB 2 "$work/build1m.txt")

# compare NAME RUNS FILE...: the packed executables against the interpreter on the file.
compare() {
  local name=$1 runs=$2 out="$work/$1.txt"
  shift 2
  local args=(regina regina "./$name.rexx" ::: packed "./$name")
  if [ -n "$static_option" ]; then args+=(::: packed_static "./$name-static"); fi
  if [ -n "$precompile_option" ]; then args+=(::: packed_precompiled "./$name-pre"); fi
  if [ -n "$precompile_option" ] && [ -n "$static_option" ]; then
    args+=(::: packed_static_precompiled "./$name-spre")
  fi
  (cd "$work" && "$tools/compare_processes" --runs "$runs" --warmup 3 --cpu "$cpu" "$@" \
    "${args[@]}") | tee "$out"
}

for ((k = 0; k < ${#curve[@]}; k += 4)); do
  p=${curve[k]}
  section "${curve[k + 2]}: packed executables against regina ./$p.rexx"
  if [ "$p" = hello ]; then compare "$p" "${curve[k + 3]}"; else compare "$p" "${curve[k + 3]}" --same-output; fi
done

section "a program of 64,000 one-line routines (6 MB), packed executables against regina"
# Many short routines make the interpreter's tree and image larger for their
# size than the curve's programs: the heap's reserve must hold them too.
awk 'BEGIN { print "/* many one-line routines */"; print "s = 0"; print "do i = 1 to 50"
  print "  s = s + r00001(i) + r32000(i) + r64000(i)"; print "end"; print "say s"; print "exit 0"
  for (i = 1; i <= 64000; i++)
    printf "r%05d: procedure; parse arg x; y = x * %d + length(\"str%05d\"); return y + %d // 7 /* r%d */\n", i, i % 97, i, i % 13, i }' \
  > "$work/routines64k.rexx"
"$bindlet" build "$work/routines64k.rexx" -o "$work/routines64k" --no-key
routine_args=(regina regina ./routines64k.rexx ::: packed ./routines64k)
if [ -n "$precompile_option" ]; then
  "$bindlet" build "$work/routines64k.rexx" -o "$work/routines64k-pre" --no-key --precompile
  routine_args+=(::: packed_precompiled ./routines64k-pre)
fi
(cd "$work" && "$tools/compare_processes" --runs 15 --warmup 2 --cpu "$cpu" --same-output \
  "${routine_args[@]}") | tee "$work/routines64k.txt"

section "plot of start-up time and peak memory against program size"
# One row per program: bytes, label, then median, p10 and p90 wall time and the
# median peak memory of regina, packed, packed_static and packed_precompiled
# (NaN when not run).
curve_data=$build/bench-curve.dat
{
  printf '# bytes label regina(median p10 p90 peak_kib) packed(...) packed_static(...) packed_precompiled(...)\n'
  for ((k = 0; k < ${#curve[@]}; k += 4)); do
    p=${curve[k]}
    printf '%s "%s"' "$(stat -c %s "$work/$p.rexx")" "${curve[k + 2]}"
    for c in regina packed packed_static packed_precompiled; do
      awk -v c="$c" '$1 == c { printf " %s %s %s %s", $2, $3, $4, $6; found = 1 }
        END { if (!found) printf " NaN NaN NaN NaN" }' "$work/$p.txt"
    done
    printf '\n'
  done
} > "$curve_data"
if command -v gnuplot > /dev/null; then
  gnuplot -e "data='$curve_data'; output='$build/performance.svg'" "$source_dir/bench/plot.gp"
  say "drawn: $build/performance.svg (from $curve_data); docs/performance.svg is a copy"
else
  say "not drawn: gnuplot is not installed (Debian gnuplot-nox); the data is in $curve_data"
fi

section "inside the interpreter call: RexxStart on the file and on the text in memory"
for p in p1m p16m; do
  runs=30
  [ "$p" = p16m ] && runs=5
  : > "$work/probe-$p.txt"
  for _ in $(seq "$runs"); do
    for mode in file memory; do
      (cd "$work" && "${pin[@]}" "$tools/interpreter_probe" "$mode" "./$p.rexx" 2>&1 >/dev/null) \
        >> "$work/probe-$p.txt"
    done
  done
  say "$p (medians of $runs runs each):"
  for mode in file memory; do
    awk -v m="$mode" '$1 == m { c[++n] = $5; f[n] = $7; i[n] = $9; r[n] = $11; k[n] = $13 }
      function med(a,   j, t, x, y) { for (x = 1; x <= n; x++) t[x] = a[x]
        for (x = 1; x <= n; x++) for (y = x + 1; y <= n; y++) if (t[y] < t[x]) { j = t[x]; t[x] = t[y]; t[y] = j }
        return t[int((n + 1) / 2)] }
      END { printf "  %-6s call %9.3f ms  faults %8d  image %11d bytes  release %7.3f ms  peak %8d KiB\n",
            m, med(c), med(f), med(i), med(r), med(k) }' "$work/probe-$p.txt"
  done
done

section "routine calls: 20,000 calls of a one-line routine, whole processes"
# The same loop with and without the call; the difference over 20,000 is what
# a call costs. regina finds INC.rexx on REGINA_MACROS, the packed program has
# it inside (a bundled routine wins over the file, which is there for regina).
mkdir -p "$work/macros"
printf 'return arg(1) + 1\n' > "$work/macros/INC.rexx"
cp "$work/macros/INC.rexx" "$work/inc.rexx"
printf 'x = 0\ndo 20000\n  x = inc(x)\nend\nsay x\n' > "$work/calls.rexx"
printf 'x = 0\ndo 20000\n  x = x + 1\nend\nsay x\n' > "$work/loop.rexx"
"$bindlet" build "$work/calls.rexx" "$work/inc.rexx" -o "$work/calls" --no-key
"$bindlet" build "$work/loop.rexx" -o "$work/loop" --no-key
(cd "$work" && REGINA_MACROS="$work/macros" "$tools/compare_processes" --runs 20 --warmup 2 \
  --cpu "$cpu" --same-output regina_calls regina ./calls.rexx ::: packed_calls ./calls) |
  tee "$work/calls.txt"
(cd "$work" && "$tools/compare_processes" --runs 20 --warmup 2 --cpu "$cpu" --same-output \
  regina_loop regina ./loop.rexx ::: packed_loop ./loop) | tee "$work/loop.txt"
one_call=$(awk -v pc="$(field packed_calls 2 "$work/calls.txt")" \
  -v pl="$(field packed_loop 2 "$work/loop.txt")" -v rc="$(field regina_calls 2 "$work/calls.txt")" \
  -v rl="$(field regina_loop 2 "$work/loop.txt")" \
  'BEGIN { printf "%.2f %.2f %.3f", (rc - rl) * 1000 / 20000, (pc - pl) * 1000 / 20000, (pc - pl) / (rc - rl) }')
read -r regina_call_us packed_call_us call_ratio <<< "$one_call"
say "one call: regina from REGINA_MACROS $regina_call_us us, bundled $packed_call_us us, ratio $call_ratio"

section "bindlet build: 1,000 routines and 100 MB of data"
"$source_dir/bench/build_times.sh" "$build" "$work" "$cpu" | tee "$work/build-times.txt"

section "data reads: linein of a packed data file against regina on the file on disk"
# 400,000 lines (17 MB) read one LINEIN at a time. The packed program reads
# its copy of the file, expanded on workers in a child process: the
# program's own process stays on one thread, whose stream calls take no lock.
awk 'BEGIN { for (i = 0; i < 400000; i++) printf "line %d of the data file read by linein\n", i }' \
  > "$work/lines.txt"
printf '%s\n' "parse source . . me" "f = left(me, lastpos('/', me))'lines.txt'" \
  "n = 0; do while lines(f) > 0; n = n + length(linein(f)); end" "say n" > "$work/read.rexx"
"$bindlet" build "$work/read.rexx" --data "$work/lines.txt" -o "$work/read" --no-key
(cd "$work" && "$tools/compare_processes" --runs 7 --warmup 1 --cpu "$cpu" --same-output \
  regina_read regina "$work/read.rexx" ::: packed_read "$work/read") | tee "$work/read.txt"
read_ratio=$(ratio_of packed_read "$work/read.txt")

section "targets"
say "decode >= 1 GB/s: $(awk -v d="$decode_rate" 'BEGIN { printf "%.2f", d / 1e9 }') GB/s, $(verdict "$decode_rate" '>=' 1e9)"
say "expand_program 16 MiB <= 1.10 x uncompress: $expand_ratio, $(verdict "$expand_ratio" '<=' 1.10)"
say "packed data linein <= 1.05 x regina on the file: $read_ratio, $(verdict "$read_ratio" '<=' 1.05)"
say "bindlet build 1 MiB < 3 s: $build_1m ms, $(verdict "$build_1m" '<=' 3000)"
say "bundled routine call <= 0.50 x regina's call from REGINA_MACROS: $call_ratio, $(verdict "$call_ratio" '<=' 0.50)"
# Start-up at every size, the default build and --static: the median and the
# 90th percentile each at most regina's (hello --static at most 0.55 of it at
# the median), and the peak memory at most regina's and 4 MB.
# percentile_ratio NAME P COLUMN: NAME's figure in COLUMN (2 median, 4 p90)
# over regina's in the same run.
percentile_ratio() {
  awk -v n="$1" -v c="$3" '$1 == "regina" { r = $c } $1 == n { v = $c }
    END { if (r > 0 && v != "") printf "%.3f", v / r; else print "nan" }' "$work/$2.txt"
}
start_up_target() {
  local name=$1 p=$2 p50_limit=$3 p50 p90 peak limit
  p50=$(percentile_ratio "$name" "$p" 2)
  p90=$(percentile_ratio "$name" "$p" 4)
  peak=$(field "$name" 6 "$work/$p.txt")
  limit=$(($(field regina 6 "$work/$p.txt") + 4096))
  say "$name $p p50 <= $p50_limit x regina's: $p50, $(verdict "$p50" '<=' "$p50_limit")"
  say "$name $p p90 <= 1.00 x regina's: $p90, $(verdict "$p90" '<=' 1.00)"
  say "$name $p peak <= regina's + 4096 = $limit KiB: $peak KiB, $(verdict "$peak" '<=' "$limit")"
}
for p in hello p4k p64k p1m p4m p16m; do
  start_up_target packed "$p" 1.00
  if [ -n "$static_option" ]; then
    if [ "$p" = hello ]; then start_up_target packed_static "$p" 0.55; else start_up_target packed_static "$p" 1.00; fi
  fi
done
# Start-up with --precompile (time and peak memory against regina's on the file).
size_target() {
  local name=$1 p=$2 limit=$3 r
  r=$(ratio_of "$name" "$work/$p.txt")
  say "$name $p <= $limit x regina: $r, $(verdict "$r" '<=' "$limit")"
}
if [ -n "$precompile_option" ]; then
  for name in packed_precompiled ${static_option:+packed_static_precompiled}; do
    size_target "$name" p4k 0.95
    size_target "$name" p64k 0.70
    for p in p1m p4m p16m; do size_target "$name" "$p" 0.30; done
  done
  for p in "${programs[@]}"; do
    rp=$(field regina 6 "$work/$p.txt")
    pp=$(field packed_precompiled 6 "$work/$p.txt")
    pr=$(awk -v a="$pp" -v b="$rp" 'BEGIN { printf "%.2f", a / b }')
    say "packed_precompiled $p peak <= 1.7 x regina's: $pr, $(verdict "$pr" '<=' 1.7)"
  done
fi
grep -E ', (holds|FAILS)$' "$work/build-times.txt"
