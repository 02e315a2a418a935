#!/usr/bin/env bash
# Runs every benchmark script in bench/ against the installed domisim, one
# Rscript process each, from the package root. Arguments are passed on to each
# script (`bash bench/run.sh --write` also updates bench/README.md).
# Set R_LIBS to benchmark a build installed into a private library.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here/.."
rscript=${RSCRIPT:-Rscript}

shopt -s nullglob
scripts=(bench/*.R)
if [ ${#scripts[@]} -eq 0 ]; then
  echo "bench: no scripts in bench/" >&2
  exit 1
fi

status=0
for script in "${scripts[@]}"; do
  echo "== $script"
  if ! "$rscript" "$script" "$@"; then
    echo "bench: $script failed" >&2
    status=1
  fi
done
exit $status
