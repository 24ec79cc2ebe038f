#!/usr/bin/env bash
# Applies .clang-format to every C++ file the repository tracks.
#   scripts/format.sh          formats in place
#   scripts/format.sh --check  changes nothing; lists the files that are not
#                              formatted and fails when there are any
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files '*.h' '*.cpp')
[ ${#files[@]} -gt 0 ] || { echo "no C++ files tracked here" >&2; exit 1; }
if [ "${1:-}" = "--check" ]; then
  status=0
  for f in "${files[@]}"; do
    if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      status=1
    fi
  done
  exit "$status"
fi
"$clang_format" --style=file -i "${files[@]}"
