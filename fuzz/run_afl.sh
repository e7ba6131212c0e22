#!/usr/bin/env bash
# One AFL++ pass over every fuzz target: each on a core of its own for the
# given seconds, from the build's seeds and the dictionaries, with a CMPLOG
# build where comparisons with whole words guard the paths; then every input
# it kept and every crash it saved replayed through the sanitized libFuzzer
# build, which reports what the unsanitized one ran past.
# Usage: fuzz/run_afl.sh AFL_BUILD CMPLOG_BUILD SANITIZED_BUILD SECONDS
set -euo pipefail
usage="usage: fuzz/run_afl.sh AFL_BUILD CMPLOG_BUILD SANITIZED_BUILD SECONDS"
afl=${1:?$usage}
cmplog=${2:?$usage}
sanitized=${3:?$usage}
seconds=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
out="$afl/fuzz/afl"
targets=$(sed -e 's/#.*//' -e '/^ *$/d' "$here/targets.txt")
# decode compares no words: CMPLOG would only slow it down.
without_cmplog="decode"

# Shared machines: no core of its own bound, no question about the CPU's
# frequency or where core dumps go, no screen.
export AFL_NO_AFFINITY=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 \
       AFL_NO_UI=1 AFL_QUIET=1
mkdir -p "$out"
pids=""
for t in $targets; do
  rm -rf "${out:?}/$t"
  options=(-i "$afl/fuzz/seeds/$t" -o "$out/$t" -V "$seconds" -t 2000 -m none)
  if [ -f "$here/$t.dict" ]; then options+=(-x "$here/$t.dict"); fi
  if [[ " $without_cmplog " != *" $t "* ]]; then options+=(-c "$cmplog/fuzz/${t}_fuzz"); fi
  afl-fuzz "${options[@]}" -- "$afl/fuzz/${t}_fuzz" > "$out/$t.log" 2>&1 &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
# With CMPLOG, fork servers stay behind, stopped, once afl-fuzz has ended
# (and scan_fuzz's parser with them): the processes that still run the two
# builds' targets, which only this pass started.
binaries=""
for t in $targets; do
  binaries="$binaries $(readlink -f "$afl/fuzz/${t}_fuzz") $(readlink -f "$cmplog/fuzz/${t}_fuzz")"
done
for process in /proc/[0-9]*; do
  exe=$(readlink "$process/exe" 2>/dev/null || true)
  if [ -n "$exe" ] && [[ " $binaries " == *" $exe "* ]]; then
    kill -KILL "${process#/proc/}" 2>/dev/null || true
  fi
done

printf '%-13s %12s %8s %9s %8s %8s %s\n' target executions "exec/s" edges corpus crashes "sanitized replay"
for t in $targets; do
  stats="$out/$t/default/fuzzer_stats"
  field() { sed -n "s/^$1 *: *//p" "$stats" 2>/dev/null; }
  # What AFL++ kept and what crashed it, each run once under the sanitizers.
  replay="clean"
  for folder in queue crashes; do
    dir="$out/$t/default/$folder"
    [ -d "$dir" ] || continue
    if ! "$sanitized/fuzz/${t}_fuzz" -runs=0 -artifact_prefix="$out/$t-$folder-replay-" "$dir" \
         > "$out/$t-$folder-replay.log" 2>&1; then
      replay="fails on $folder (see $out/$t-$folder-replay.log)"
      status=1
    fi
  done
  crashes=$(field saved_crashes)
  if [ "${crashes:-0}" != 0 ]; then status=1; fi
  printf '%-13s %12s %8s %9s %8s %8s %s\n' "$t" "$(field execs_done)" "$(field execs_per_sec)" \
    "$(field edges_found)" "$(field corpus_count)" "${crashes:-?}" "$replay"
done
exit $status
