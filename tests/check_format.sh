#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the project is not as
# clang-format makes it with the project's .clang-format.
# Usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
src=${1:?usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT}
format=${2:?usage: tests/check_format.sh SOURCE_DIR CLANG_FORMAT}
cd "$src"
status=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file --dry-run -Werror "$file" > /dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done < <(find launcher tool tests fuzz bench -type f \( -name '*.cc' -o -name '*.h' \) \
  -not -path 'fuzz/corpus/*' -not -path 'tests/fixtures/*' -print0 | sort -z)
if [ "$status" -ne 0 ]; then echo "format them with: $format -i FILE..."; fi
exit "$status"
