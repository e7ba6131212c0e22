#!/usr/bin/env bash
# Fails, naming the architecture and what it lacks, when a row of the table of
# architectures is not everywhere docs/adding.md ("How to add a target
# architecture") says it must be: a Linux row in docs/standalone.md's "Other
# architectures" (its uname -m name too) and in the man page; every row either
# in tests/target_test.cc's known_archs, with its cross compiler in the
# Makefile's CROSS_PACKAGES and its name in BINDLET_TEST_TARGETS, or exempt in
# the note, with a reason.
# Usage: tests/check_arch_rows.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: tests/check_arch_rows.sh SOURCE_DIR}
cd "$src"
table=tool/common/target_arches.txt
note=docs/adding.md
status=0
lacks() {
  echo "$1: $2"
  status=1
}
# Whether text ($2) holds word ($1) whole, a word being letters, digits and
# "_+-`" ("g++-s390x-linux-gnu", "`i686`").
# (grep reads it all: with -q it would stop at the first match, and under
# pipefail tr's SIGPIPE would then fail the word found.)
has_word() { tr -c 'A-Za-z0-9_+`-' '\n' <<< "$2" | grep -Fx -- "$1" > /dev/null; }

section=$(sed -n '/^## Other architectures/,/^## /p' docs/standalone.md)
man=$(sed 's/\\-/-/g' docs/bindlet.1.in)
known=$(sed -n '/^const arch_facts known_archs\[\] = {/,/^};/p' tests/target_test.cc)
exempt=$(sed -n 's/^ *- exempt: \([^ ]*\) (.*)$/\1/p' "$note")
cross=$(sed -n '/^CROSS_PACKAGES =/,/[^\\]$/p' Makefile)
tested=$(sed -n 's/^set(BINDLET_TEST_TARGETS "\([^"]*\)".*/\1/p' tests/CMakeLists.txt | tr ';' ' ')

names=()
while read -r name triplet _ _ _ system suffix package _ _ _ _ _ _ uname; do
  names+=("$name")
  if [ "$system" = linux ]; then
    has_word "$name" "$section" || lacks "$name" "not in docs/standalone.md, \"Other architectures\""
    if [ "$uname" != - ]; then
      has_word "\`$uname\`" "$section" ||
        lacks "$name" "its uname -m name $uname not in docs/standalone.md, \"Other architectures\""
    fi
  fi
  has_word "$name" "$man" || lacks "$name" "not in docs/bindlet.1.in"
  in_known=no
  if grep -q "{\"$name\", " <<< "$known"; then in_known=yes; fi
  in_exempt=no
  if has_word "$name" "$exempt"; then in_exempt=yes; fi
  if [ "$in_known" = yes ] && [ "$in_exempt" = yes ]; then
    lacks "$name" "both in known_archs (tests/target_test.cc) and exempt in $note"
  elif [ "$in_known" = yes ]; then
    grep -q "{\"$name\", \"$triplet\", " <<< "$known" ||
      lacks "$name" "known_archs (tests/target_test.cc) gives it another triplet than $triplet"
    if [ "$package" = - ]; then package=g++-$triplet; fi
    has_word "$package" "$cross" || lacks "$name" "its cross compiler $package not in the Makefile's CROSS_PACKAGES"
    has_word "$name" "$tested" || lacks "$name" "not in BINDLET_TEST_TARGETS (tests/CMakeLists.txt)"
  elif [ "$in_exempt" = no ]; then
    lacks "$name" "neither in known_archs (tests/target_test.cc) nor exempt in $note"
  fi
done < <(grep -v '^#' "$table" | grep -v '^[[:space:]]*$')

for name in $exempt; do
  found=no
  for n in "${names[@]}"; do
    if [ "$n" = "$name" ]; then found=yes; fi
  done
  [ "$found" = yes ] || lacks "$name" "exempt in $note but no row of $table"
done
exit "$status"
