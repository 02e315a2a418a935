#!/usr/bin/env bash
# make sanitize: builds domisim with AddressSanitizer and UndefinedBehaviorSanitizer
# (float-cast-overflow included), installs it into a private library, and runs
# the whole test suite and a short fuzz run with the ASan runtime preloaded
# into R. Fails on any failed test, crash or sanitizer report.
#
# Before anything else it builds a small deliberately faulty routine
# (tools/sanitize-canary.cpp) with the same flags and calls it under the same
# runtime: a heap overflow and a float-to-int overflow must each be reported
# and must end R with an error status, and a clean routine must run through.
# A setup that lets a canary pass fails the run, so a broken setup cannot
# pass silently.
#
# Debian's R is not built with ASan, so the runtime is preloaded
# (LD_PRELOAD of g++'s libasan.so): it must come first in the process's
# library list for the instrumented domisim.so to load. Options:
#   detect_leaks=0            R keeps much memory alive on purpose until exit
#   detect_odr_violation=0    Rcpp's headers define the same globals in every
#                             package that includes them
#   allocator_may_return_null=1
#                             a huge allocation (n_iter = .Machine$integer.max)
#                             must reach R as an allocation failure and become
#                             R's "cannot allocate vector" error, as it does
#                             without ASan, instead of aborting the process
#   exitcode=23 / 24          a report ends R with a recognisable status
# UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 (and -fno-sanitize-recover)
# make the first undefined-behaviour report fatal.
#
# Environment:
#   SANITIZE_FUZZ_CALLS   fuzz calls per routine (default 300)
#   DOMISIM_TEST_FILTER   passed on to tools/run-tests.R (default: every test)
#   SANITIZE_KEEP=1       keep the work directory (build, logs) for inspection
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
FUZZ_CALLS=${SANITIZE_FUZZ_CALLS:-300}
export RCPP_PARALLEL_NUM_THREADS=${RCPP_PARALLEL_NUM_THREADS:-2}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/domisim-sanitize.XXXXXX")
cleanup() {
  if [ "${SANITIZE_KEEP:-0}" = 1 ]; then echo "sanitize: work directory kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
t0=$(date +%s)
stamp() { echo "[sanitize $(( $(date +%s) - t0 )) s] $*"; }
fail() { echo "sanitize: FAILED: $*" >&2; exit 1; }

SAN_FLAGS="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
ASAN_LIB=$(g++ -print-file-name=libasan.so)
[ -f "$ASAN_LIB" ] || fail "g++ has no ASan runtime (looked for libasan.so, got '$ASAN_LIB')"

# Flags in the compiler variables themselves, so that they also reach the
# link step (R links C++ code with $(CXX14) etc.).
MAKEVARS="$WORK/Makevars"
cat > "$MAKEVARS" <<EOF
SAN = $SAN_FLAGS
CC = gcc \$(SAN)
CXX = g++ -std=gnu++14 \$(SAN)
CXX11 = g++ \$(SAN)
CXX14 = g++ \$(SAN)
CXX17 = g++ \$(SAN)
CXX20 = g++ \$(SAN)
CFLAGS = -g -O1
CXXFLAGS = -g -O1
CXX11FLAGS = -g -O1
CXX14FLAGS = -g -O1
CXX17FLAGS = -g -O1
CXX20FLAGS = -g -O1
EOF

# For code that the tests compile themselves (Rcpp::sourceCpp modules): the
# same flags, with the compilers started without the preloaded runtime (they
# are not instrumented, and run much slower under it).
MAKEVARS_TESTS="$WORK/Makevars-tests"
cat > "$MAKEVARS_TESTS" <<EOF
SAN = $SAN_FLAGS
CC = env -u LD_PRELOAD gcc \$(SAN)
CXX = env -u LD_PRELOAD g++ -std=gnu++14 \$(SAN)
CXX11 = env -u LD_PRELOAD g++ \$(SAN)
CXX14 = env -u LD_PRELOAD g++ \$(SAN)
CXX17 = env -u LD_PRELOAD g++ \$(SAN)
CXX20 = env -u LD_PRELOAD g++ \$(SAN)
EOF

SAN_ENV=(
  "LD_PRELOAD=$ASAN_LIB"
  "ASAN_OPTIONS=detect_leaks=0:detect_odr_violation=0:allocator_may_return_null=1:exitcode=23"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=24"
)
REPORT_RE='ERROR: AddressSanitizer|runtime error:|SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer)'

# ---------------------------------------------------------------------------
stamp "1/5 canary: a deliberately faulty routine must be caught"
mkdir -p "$WORK/canary"
cp tools/sanitize-canary.cpp "$WORK/canary/canary.cpp"
(cd "$WORK/canary" && R_MAKEVARS_USER="$MAKEVARS" "$R" CMD SHLIB -o canary.so canary.cpp) \
  > "$WORK/canary/build.log" 2>&1 || { cat "$WORK/canary/build.log"; fail "the canary did not build"; }
CANARY_LIBS=$(ldd "$WORK/canary/canary.so")
grep -q libasan <<< "$CANARY_LIBS" || fail "the canary is not linked with ASan: the flags do not reach the linker"
grep -q libubsan <<< "$CANARY_LIBS" || fail "the canary is not linked with UBSan"

run_canary() {  # routine argument expected(pass|fail) pattern
  local routine=$1 arg=$2 expect=$3 pattern=$4 log="$WORK/canary/$1.log" rc=0
  env "${SAN_ENV[@]}" "$RSCRIPT" --vanilla -e \
    "dyn.load('$WORK/canary/canary.so'); invisible(.Call('$routine', $arg)); cat('canary returned\n')" \
    > "$log" 2>&1 || rc=$?
  if [ "$expect" = pass ]; then
    if [ $rc -ne 0 ] || grep -Eq "$REPORT_RE" "$log"; then
      cat "$log"; fail "the clean canary routine did not run through under the sanitizers (status $rc)"
    fi
    echo "  $routine: ran through (as it must)"
  else
    if [ $rc -eq 0 ] || ! grep -Eq "$pattern" "$log" || grep -q "canary returned" "$log"; then
      cat "$log"
      fail "the faulty canary routine $routine was NOT caught (status $rc): the sanitizer setup is broken"
    fi
    echo "  $routine: caught (status $rc): $(grep -Em1 "$pattern" "$log" | sed 's/^ *//' | cut -c1-110)"
  fi
}
run_canary canary_clean 8L pass ""
run_canary canary_heap_overflow 8L fail "ERROR: AddressSanitizer: heap-buffer-overflow"
run_canary canary_float_cast 1e300 fail "runtime error: .* is outside the range of representable values"

# ---------------------------------------------------------------------------
stamp "2/5 build and install the package with the sanitizers"
SRC="$WORK/src/domisim"
LIB="$WORK/lib"
mkdir -p "$SRC" "$LIB"
# The package's files as the work tree has them (tracked and new, not
# ignored), without build products.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git ls-files -co --exclude-standard -z | tar --null --ignore-failed-read -cf - -T - 2> /dev/null |
    tar -xf - -C "$SRC"
else
  tar --exclude=.git -cf - . | tar -xf - -C "$SRC"
fi
rm -f "$SRC"/src/*.o "$SRC"/src/*.so "$SRC"/src/*.dll
# --no-test-load: the instrumented library loads only with the runtime
# preloaded; the load is tested below, under it.
# Two compilers at a time: the build is most of the run's time.
if ! MAKEFLAGS=-j2 R_MAKEVARS_USER="$MAKEVARS" "$R" CMD INSTALL --no-multiarch --no-test-load -l "$LIB" "$SRC" \
    > "$WORK/install.log" 2>&1; then
  tail -40 "$WORK/install.log"; fail "the sanitized build failed"
fi
SO="$LIB/domisim/libs/domisim.so"
grep -q -- "-fsanitize=address,undefined,float-cast-overflow" "$WORK/install.log" || fail "the sanitizer flags did not reach the compiler"
SO_LIBS=$(ldd "$SO")
grep -q libasan <<< "$SO_LIBS" || fail "domisim.so is not linked with ASan"
grep -q libubsan <<< "$SO_LIBS" || fail "domisim.so is not linked with UBSan"
env "${SAN_ENV[@]}" R_LIBS="$LIB" "$RSCRIPT" --vanilla -e \
  'library(domisim); stopifnot(grepl("domisim-sanitize", find.package("domisim"))); x <- serial_density(2, 5); stopifnot(length(x) == 14); cat("loaded", find.package("domisim"), "\n")' \
  > "$WORK/load.log" 2>&1 || { cat "$WORK/load.log"; fail "the sanitized package does not load under the ASan runtime"; }
sed 's/^/  /' "$WORK/load.log"

# ---------------------------------------------------------------------------
stamp "3/5 the test suite under the sanitizers (RCPP_PARALLEL_NUM_THREADS=$RCPP_PARALLEL_NUM_THREADS)"
rc=0
env "${SAN_ENV[@]}" R_LIBS="$LIB" R_MAKEVARS_USER="$MAKEVARS_TESTS" "$RSCRIPT" tools/run-tests.R \
  > "$WORK/tests.log" 2>&1 || rc=$?
grep -E "passed, [0-9]+ failed" "$WORK/tests.log" | tail -1 | sed 's/^/  /' || true
if grep -Eq "$REPORT_RE" "$WORK/tests.log"; then
  grep -E -A30 "$REPORT_RE" "$WORK/tests.log" | head -80
  fail "sanitizer report in the test suite"
fi
if [ $rc -ne 0 ]; then
  tail -60 "$WORK/tests.log"; fail "the test suite failed under the sanitizers (status $rc)"
fi

# ---------------------------------------------------------------------------
stamp "4/5 fuzz run under the sanitizers ($FUZZ_CALLS calls per routine)"
rc=0
env "${SAN_ENV[@]}" R_LIBS="$LIB" "$RSCRIPT" fuzz/fuzz.R --calls "$FUZZ_CALLS" --out "$WORK/fuzz" \
  > "$WORK/fuzz.log" 2>&1 || rc=$?
sed -n '/^fuzz: [0-9]* calls in/,/^$/p' "$WORK/fuzz.log" | sed 's/^/  /'
grep -E "^fuzz (PASSED|FAILED)" "$WORK/fuzz.log" | sed 's/^/  /' || true
if grep -Eq "$REPORT_RE" "$WORK/fuzz.log" "$WORK"/fuzz/log-* 2>/dev/null; then
  grep -E -h -A30 "$REPORT_RE" "$WORK"/fuzz/log-* "$WORK/fuzz.log" 2>/dev/null | head -80
  fail "sanitizer report in the fuzz run"
fi
if [ $rc -ne 0 ]; then
  tail -40 "$WORK/fuzz.log"; fail "the fuzz run failed under the sanitizers (status $rc)"
fi

# ---------------------------------------------------------------------------
stamp "5/5 done"
echo "sanitize: PASSED (canary caught; tests and fuzz clean under ASan + UBSan) in $(( $(date +%s) - t0 )) s"
