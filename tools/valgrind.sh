#!/usr/bin/env bash
# make valgrind: runs tools/valgrind-check.R (every compiled routine a few
# times, small tables on the calling thread, tables of more than 4096
# households on the parallel path, and failing calls that unwind through the
# library) under `R -d valgrind`, once with RCPP_PARALLEL_NUM_THREADS=1 and
# once with 2, against the installed package (R_LIBS if set). Fails unless
# valgrind reports "ERROR SUMMARY: 0 errors" for every run.
#
# Memcheck errors (invalid reads or writes, use of uninitialised values,
# invalid frees) make valgrind exit with status 42. Leaks are searched in
# full and shown, but only "definitely lost" blocks count as errors:
#   * "still reachable" is what R and the packages keep until exit;
#   * "possibly lost" comes from thread-local storage of the thread pool: the
#     library keeps one scratch buffer per thread (a thread_local object in
#     household.cpp) and TBB keeps its worker threads and their per-thread
#     data alive for the life of the process. At exit valgrind finds these
#     blocks only through interior pointers into TLS and thread stacks and
#     calls them "possibly lost"; they are freed when a thread ends, which
#     the pool's threads never do before the process exits. They are not
#     leaks of the library and do not grow with the number of calls.
# Logs: $VALGRIND_LOG_DIR (default: a temporary directory, kept on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
R=${R:-R}
command -v valgrind > /dev/null || { echo "valgrind: not installed (apt-get install valgrind)" >&2; exit 1; }
LOG_DIR=${VALGRIND_LOG_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/domisim-valgrind.XXXXXX")}
mkdir -p "$LOG_DIR"
VG_OPTS="--error-exitcode=42 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite,possible --num-callers=30 --fair-sched=yes"

status=0
for threads in 1 2; do
  log="$LOG_DIR/valgrind-threads-$threads.log"
  echo "valgrind: RCPP_PARALLEL_NUM_THREADS=$threads (log: $log)"
  rc=0
  start=$(date +%s)
  RCPP_PARALLEL_NUM_THREADS=$threads "$R" -d "valgrind $VG_OPTS" --vanilla --no-echo \
    -f tools/valgrind-check.R > "$log" 2>&1 || rc=$?
  summary=$( (grep -E "ERROR SUMMARY:" "$log" || true) | tail -1 | sed 's/^==[0-9]*== //')
  lost=$( (grep -E "definitely lost:|possibly lost:" "$log" || true) | sed 's/^==[0-9]*== *//' | tr '\n' ';')
  echo "  exit status $rc in $(( $(date +%s) - start )) s; $summary; $lost"
  if [ $rc -ne 0 ] || ! grep -q "valgrind-check: done" "$log" ||
     ! grep -Eq "ERROR SUMMARY: 0 errors" "$log"; then
    grep -E -B2 -A25 "Invalid (read|write)|uninitialised|Invalid free|Mismatched free|definitely lost in" "$log" | head -120 || true
    tail -20 "$log"
    status=1
  fi
done
if [ $status -ne 0 ]; then
  echo "valgrind: FAILED (logs in $LOG_DIR)"
  exit 1
fi
[ -z "${VALGRIND_LOG_DIR:-}" ] && rm -rf "$LOG_DIR"
echo "valgrind: PASSED (0 errors with 1 and 2 threads)"
