#!/usr/bin/env bash
# make fuzz: the long fuzz run of the six compiled routines against the
# installed package (R_LIBS if set): FUZZ_CALLS calls per routine (default
# 2000), each in a child R process that a crash or a hang cannot take the run
# down with. Extra arguments go to fuzz/fuzz.R (--seed S, --batch B,
# --timeout T, --out DIR). Exits non-zero on any crash, hang, malformed
# result or sanitizer report. A failing call is replayed in-process with
#   Rscript fuzz/fuzz.R --replay I --seed S
set -euo pipefail
cd "$(dirname "$0")/.."
export RCPP_PARALLEL_NUM_THREADS=${RCPP_PARALLEL_NUM_THREADS:-2}
exec "${RSCRIPT:-Rscript}" fuzz/fuzz.R --calls "${FUZZ_CALLS:-2000}" "$@"
