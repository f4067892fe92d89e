#!/usr/bin/env bash
# Fails when a C++ file of the tree strays from .clang-format, and names it.
# The Schwarzschild golden table is left as its generator prints it (a test
# compares the two). Mend a file with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
strays=()
while IFS= read -r file; do
  [ "$file" = tests/unit/schwarzschild_golden.h ] && continue
  clang-format --dry-run -Werror "$file" > /dev/null 2>&1 || strays+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if [ ${#strays[@]} -gt 0 ]; then
  echo "layout: these files stray from .clang-format (clang-format -i mends them):"
  printf '  %s\n' "${strays[@]}"
  exit 1
fi
echo "layout: every C++ file follows .clang-format"
