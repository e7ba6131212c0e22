#!/usr/bin/env bash
# The build-time targets of make bench: bindlet build of a program with 1,000
# routines (checked, as by default) and of a program with 100 MB of data, each
# the median of whole commands in turn. bench/build_times.sh BUILD_DIR WORK CPU
# (run_all.sh calls it with its own work folder and CPU); prints the figures
# and a verdict line for each target.
set -euo pipefail

build=$(cd "$1" && pwd) work=$2/build-times cpu=$3
bindlet=$build/bindlet
tools=$build/bench
rm -rf "$work"
mkdir -p "$work/routines"
source "$(dirname "$0")/lib.sh"

# 1,000 routines of three lines, and a main program that calls each once; the
# files' names in upper case, as the interpreter looks for them on
# REGINA_MACROS (the output is compared with its run).
awk -v dir="$work/routines" 'BEGIN {
  print "s = 0" > (dir "/main.rexx")
  for (i = 1; i <= 1000; i++) {
    name = sprintf("R%04d", i)
    printf "s = s + %s(%d)\n", tolower(name), i >> (dir "/main.rexx")
    printf "/* routine %d */\nparse arg x\nreturn x * 2 + %d\n", i, i % 7 > (dir "/" name ".rexx")
    close(dir "/" name ".rexx")
  }
  print "say s" >> (dir "/main.rexx") }'
(cd "$work/routines" && "$tools/compare_processes" --runs 10 --warmup 1 --cpu "$cpu" \
  build_1000_routines "$bindlet" build main.rexx R*.rexx -o main --no-key :::  \
  build_1000_found "$bindlet" build main.rexx --routine-path . -o main-found --no-key) |
  tee "$work/routines.txt"
[ "$("$work/routines/main")" = "$(cd "$work/routines" && REGINA_MACROS=. regina main.rexx)" ] ||
  { echo "the 1,000 routines' program prints other output than regina"; exit 1; }

# 100,000,000 bytes of text lines, eight words and a number each.
awk 'BEGIN { srand(7); while (n < 100000000) {
  line = sprintf("alpha beta%d gamma delta%d eps zeta%d eta theta %d", i % 97, i % 13, i % 1000,
                 int(rand() * 1e9)); i++
  if (n + length(line) + 1 > 100000000) line = substr(line, 1, 100000000 - n - 1)
  print line; n += length(line) + 1 } }' > "$work/big.txt"
printf 'f = "big.txt"\nn = 0\ndo while lines(f) > 0\n  n = n + 1\n  call linein f\nend\nsay n\n' \
  > "$work/data.rexx"
# Not pinned: the compression of the data uses a thread per processor.
"$tools/compare_processes" --runs 5 --warmup 1 \
  build_100MB_data "$bindlet" build "$work/data.rexx" --data "$work/big.txt" -o "$work/data" \
  --no-key | tee "$work/data.txt"

routines_ms=$(awk '$1 == "build_1000_routines" { print $2 }' "$work/routines.txt")
found_ms=$(awk '$1 == "build_1000_found" { print $2 }' "$work/routines.txt")
data_ms=$(awk '$1 == "build_100MB_data" { print $2 }' "$work/data.txt")
echo "bindlet build with 1,000 routines < 150 ms: $routines_ms ms, $(verdict "$routines_ms" "<=" 150)"
echo "bindlet build with 1,000 routines found by --routine-path < 150 ms: $found_ms ms, $(verdict "$found_ms" "<=" 150)"
echo "bindlet build with 100 MB of data < 2500 ms: $data_ms ms, $(verdict "$data_ms" "<=" 2500)"
