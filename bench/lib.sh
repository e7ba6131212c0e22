# What the bench scripts share: their output's lines and sections, a target's
# verdict and the median of a file of numbers. Sourced, not run.

say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }
# verdict VALUE OP LIMIT: "holds" or "FAILS" for VALUE OP LIMIT (OP is <= or >=).
verdict() { awk -v v="$1" -v op="$2" -v l="$3" \
  'BEGIN { ok = (op == "<=") ? v <= l : v >= l; print ok ? "holds" : "FAILS" }'; }
# median FILE: the median of the numbers in FILE, one a line.
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
