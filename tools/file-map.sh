#!/usr/bin/env bash
# The file map: every R and C++ source file with its length and the first line
# of its opening comment (the file's job).
#   bash tools/file-map.sh
set -euo pipefail
cd "$(dirname "$0")/.."
for f in R/*.R src/*.cpp src/*.h; do
  job=$(grep -m1 -E '^(#|//) ' "$f" | sed -E 's,^(#|//) ,,') || job=""
  printf '%-32s %5d  %s\n' "$f" "$(wc -l < "$f")" "$job"
done
