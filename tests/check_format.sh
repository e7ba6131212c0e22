#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the project is not as
# clang-format makes it with the project's .clang-format, or when a header's
# include guard is not the one its path gives (tool/packing/data_files.h:
# BINDLET_TOOL_PACKING_DATA_FILES_H), so that no two headers share a guard.
# Usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
src=${1:?usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT}
format=${2:?usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT}
cd "$src"
folders=()
for folder in launcher tool tests fuzz bench; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
status=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file --dry-run -Werror "$file" > /dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done < <(find "${folders[@]}" -type f \( -name '*.cc' -o -name '*.h' \) \
  -not -path 'fuzz/corpus/*' -not -path 'tests/fixtures/*' -print0 | sort -z)
if [ "$status" -ne 0 ]; then echo "format them with: $format -i FILE..."; fi

# The guard is the first #ifndef, defined on the next line.
while IFS= read -r -d '' file; do
  path=${file%.in}
  want=BINDLET_$(tr 'a-z' 'A-Z' <<< "$path" | tr -c 'A-Z0-9\n' '_')
  have=$(sed -n '/^#ifndef /{s/^#ifndef //p;q}' "$file")
  defined=$(sed -n '/^#ifndef /{n;s/^#define //p;q}' "$file")
  if [ "$have" != "$want" ]; then
    echo "include guard not its path's: $file: '#ifndef $have', wants '$want'"
    status=1
  elif [ "$defined" != "$want" ]; then
    echo "include guard not its path's: $file: '#define $defined' after its #ifndef, wants '$want'"
    status=1
  fi
done < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.h.in' \) \
  -not -path 'fuzz/corpus/*' -not -path 'tests/fixtures/*' -print0 | sort -z)
exit "$status"
