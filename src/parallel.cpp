// The parallel loop over household rows and the task arena it keeps for the
// session. Called from R's main thread only.
#include "domisim.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>

#if RCPP_PARALLEL_USE_TBB
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>
#endif

namespace domisim {

namespace {

// Rows below which a parallel-for costs more than it saves: RcppParallel's
// parallelFor sets up its threads on every call, so it pays only for many
// rows; the arena kept for the session only hands out tasks, so it pays from a
// few hundred rows on.
constexpr std::size_t kMinParallelRows = 4096;
constexpr std::size_t kMinArenaRows = 256;
// Members from which a job of a few rows is run in parallel all the same:
// the work of a household grows with its size, and with its square for some.
constexpr std::size_t kMinParallelMembers = 4096;
// Pieces of a job whose draws are made while the threads run the rows drawn
// before (parallel_rows_drawn()).
constexpr std::size_t kDrawPieces = 32;

// A positive whole number read from an environment variable (at most 65535),
// or -1 when it is unset or anything else.
long positive_env(const char* name) {
  const char* var = std::getenv(name);
  if (var == nullptr) return -1;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(var, &end, 10);
  if (errno != 0 || end == var || *end != '\0' || value <= 0) return -1;
  return std::min(value, 65535L);
}

// The thread count RcppParallel would use: RCPP_PARALLEL_NUM_THREADS when it is
// a positive whole number, otherwise the backend's default (-1).
long requested_threads() { return positive_env("RCPP_PARALLEL_NUM_THREADS"); }

#if RCPP_PARALLEL_USE_TBB
// RcppParallel's parallelFor builds a new task arena on every call, which
// costs as much as the likelihood of thousands of households, and a sampler
// makes tens of such calls per sweep. With the TBB backend the rows are
// therefore run in one arena kept for the session (made again only when the
// requested thread count changes), with the same grain size. The arena is
// only ever used from R's main thread. It is never destroyed: TBB may be
// unloaded before static destructors run.
tbb::task_arena& session_arena(long threads) {
  static tbb::task_arena* arena = nullptr;
  static long arena_threads = 0;
  // More threads than the machine has cores only makes TBB complain on
  // stderr; results do not depend on the count, so it is capped.
  const long cores = static_cast<long>(tbb::this_task_arena::max_concurrency());
  if (cores > 0 && threads > cores) threads = cores;
  if (arena == nullptr || arena_threads != threads) {
    delete arena;
    arena = nullptr;
    arena = new tbb::task_arena(threads > 0 ? static_cast<int>(threads)
                                            : static_cast<int>(tbb::task_arena::automatic));
    arena_threads = threads;
  }
  return *arena;
}

bool use_session_arena() {
  // A requested thread stack size is applied by RcppParallel's own call only.
  const char* stack = std::getenv("RCPP_PARALLEL_STACK_SIZE");
  return RcppParallel::internal::backend() == RcppParallel::internal::BACKEND_TBB &&
         (stack == nullptr || *stack == '\0');
}
#endif

double wall_in_loops = 0.0;

// Adds the wall time of its life to wall_in_loops.
struct LoopClock {
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  ~LoopClock() {
    wall_in_loops += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

}  // namespace

double parallel_wall() { return wall_in_loops; }

void parallel_rows(std::size_t n, RcppParallel::Worker& worker, std::size_t members) {
  if (n == 0) return;
  const long threads = requested_threads();
  const bool large = n >= 2 && members >= kMinParallelMembers;
  if (n < kMinArenaRows && !large) {
    worker(0, n);  // too short for threads at any count: not in parallel_wall()
    return;
  }
  const LoopClock clock;
  if (threads == 1) {
    worker(0, n);
    return;
  }
#if RCPP_PARALLEL_USE_TBB
  if (use_session_arena()) {
    const long grain_env = positive_env("RCPP_PARALLEL_GRAIN_SIZE");
    const std::size_t grain = grain_env > 0 ? static_cast<std::size_t>(grain_env) : 1;
    session_arena(threads).execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          worker(r.begin(), r.end());
                        });
    });
    return;
  }
#endif
  if (n < kMinParallelRows && !large) {
    worker(0, n);
    return;
  }
  RcppParallel::parallelFor(0, n, worker, 1, -1);
}

// The rows in kDrawPieces pieces: piece j is handed to the arena's threads as
// soon as its draws are made, and this thread goes on to the draws of piece
// j + 1; it joins the rows once every draw is made. The draws are made in
// row order on this thread, as if made all at once before the rows.
void parallel_rows_drawn(std::size_t n, RcppParallel::Worker& worker,
                         const std::function<void(std::size_t, std::size_t)>& draw,
                         std::size_t members) {
  const long threads = requested_threads();
#if RCPP_PARALLEL_USE_TBB
  if (threads != 1 && n >= kDrawPieces * kMinArenaRows && use_session_arena()) {
    const LoopClock clock;
    tbb::task_arena& arena = session_arena(threads);
    tbb::task_group group;
    const long grain_env = positive_env("RCPP_PARALLEL_GRAIN_SIZE");
    const std::size_t grain = grain_env > 0 ? static_cast<std::size_t>(grain_env) : 1;
    for (std::size_t j = 0; j < kDrawPieces; ++j) {
      const std::size_t from = n * j / kDrawPieces, to = n * (j + 1) / kDrawPieces;
      draw(from, to);
      arena.execute([&group, &worker, from, to, grain] {
        group.run([&worker, from, to, grain] {
          tbb::parallel_for(tbb::blocked_range<std::size_t>(from, to, grain),
                            [&worker](const tbb::blocked_range<std::size_t>& r) {
                              worker(r.begin(), r.end());
                            });
        });
      });
    }
    arena.execute([&group] { group.wait(); });
    return;
  }
#endif
  (void)threads;
  draw(0, n);
  parallel_rows(n, worker, members);
}

std::size_t parallel_least_rows() {
  if (requested_threads() == 1) return 1;
#if RCPP_PARALLEL_USE_TBB
  if (use_session_arena()) return kMinArenaRows;
#endif
  return kMinParallelRows;
}

}  // namespace domisim
