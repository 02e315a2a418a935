// The status draws of uncertain members (see blocked_status.h).
#include "blocked_status.h"

#include <Rmath.h>

namespace domisim {
namespace blocked {

// Builds the new lists aside and swaps them in at the end. Certain infected members keep their
// place and day; only an uncertain member not infected has its day overwritten.
void status_places(Study& st, const std::vector<unsigned char>& uncertain) {
  std::vector<int> members;
  std::vector<int> first(st.H + 1, 0);
  for (int h = 0; h < st.H; ++h) {
    const int f = st.first[h];
    for (int k = 0; k < st.first[h + 1] - f; ++k) {
      if (st.infected[f + k] != 0 || uncertain[f + k] != 0) members.push_back(k);
      if (st.infected[f + k] == 0 && uncertain[f + k] != 0) st.day[f + k] = st.end[h] + 1;
    }
    first[h + 1] = static_cast<int>(members.size());
  }
  st.inf_members.swap(members);
  st.inf_first.swap(first);
}

namespace {

// The test's fixed sensitivity or specificity `name` of args, in (0, 1].
double accuracy_arg(const Rcpp::List& args, const char* name) {
  const double v = num_arg(args, name, 1)[0];
  // The negated test also refuses NaN.
  if (!(v > 0.0 && v <= 1.0)) Rcpp::stop("`%s` must be a number in (0, 1].", name);
  return v;
}

}  // namespace

void test_status_study(const Rcpp::List& args, Study& st) {
  if (!args.containsElementNamed("test_code")) return;
  const int n = st.first[st.H];
  const Rcpp::IntegerVector code = int_vec_arg(args, "test_code", n);
  st.test_se = accuracy_arg(args, "test_se");
  st.test_sp = accuracy_arg(args, "test_sp");
  st.uncertain.assign(n, 0);
  st.test_code.assign(n, kTestNone);
  const bool with_re = st.lay.with_re != 0;
  // Runs on over the households without a reset, since draw_first holds cumulative offsets: if the
  // first household adds 3 draws and the second 1, their end offsets move by 3 and 4.
  long added = 0;
  for (int h = 0; h < st.H; ++h) {
    for (int k = 0; k < st.first[h + 1] - st.first[h]; ++k) {
      const int mi = st.first[h] + k;
      if (code[mi] == NA_INTEGER) continue;
      if (code[mi] < kTestNegative || code[mi] > kTestNone || k < st.first_contact[h] ||
          st.end[h] <= st.start[h]) {
        Rcpp::stop("`test_code` member %d (household %d) must be NA, or 0, 1 or 2 for a contact "
                   "with a day at risk.", k + 1, h + 1);
      }
      st.uncertain[mi] = 1;
      st.test_code[mi] = code[mi];
      // One more uniform for the day unless it was already free, and two for the random effect of
      // a member that had no place among the infected. Must be read before free_day is set below,
      // or the day's draw would never be counted.
      added += (st.free_day[mi] != 0 ? 0 : 1) + (with_re && st.infected[mi] == 0 ? 2 : 0);
      st.free_day[mi] = 1;
    }
    st.draw_first[h + 1] += added;
  }
  // Needs every flag set above, as it rebuilds the infected lists of all households in one go.
  status_places(st, st.uncertain);
  if (!args.containsElementNamed("test_shape")) return;
  const Rcpp::NumericVector shape = num_arg(args, "test_shape", 4);
  for (R_xlen_t j = 0; j < 4; ++j) {
    // j - j % 2 is the first shape of the pair (0 for 0 and 1, 2 for 2 and 3), so a pair is either
    // all numbers or all NaN.
    if (!(ISNAN(shape[j]) || (shape[j] > 0.0 && std::isfinite(shape[j]))) ||
        ISNAN(shape[j]) != ISNAN(shape[j - j % 2])) {
      Rcpp::stop("`test_shape` must hold two positive shapes, or two NaN, for each accuracy.");
    }
  }
  st.test_shape.assign(shape.begin(), shape.end());
}

void draw_test_accuracy(Study& st) {
  if (st.test_shape.empty()) return;
  // [status][result]: the tested uncertain members' counts.
  double n[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  for (std::size_t mi = 0; mi < st.uncertain.size(); ++mi) {
    const int code = st.test_code[mi];
    // Untested members say nothing about the test's accuracy and are left out of the counts.
    if (st.uncertain[mi] == 0 || (code != kTestNegative && code != kTestPositive)) continue;
    n[st.infected[mi] != 0 ? 1 : 0][code == kTestPositive ? 1 : 0] += 1.0;
  }
  const std::vector<double>& a = st.test_shape;
  // Infected positives add to the first shape and infected negatives to the second: shapes 9, 1
  // with 18 and 2 give Beta(27, 3), mean 0.9.
  if (!ISNAN(a[0])) st.test_se = R::rbeta(a[0] + n[1][1], a[1] + n[1][0]);
  if (!ISNAN(a[2])) st.test_sp = R::rbeta(a[2] + n[0][0], a[3] + n[0][1]);
}

void status_enter(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k) {
  const int mi = st.first[hh] + k;
  if (st.infected[mi] != 0) return;
  st.infected[mi] = 1;
  st.day[mi] = st.start[hh] + 1;
  // The classes and sums afresh: a member joins them rarely next to its day moves.
  days_prepare(st, hh, sc, ds);
}

// Expects status_enter() to have run for k: a positive pick only moves the day and leaves the
// infected flag as it is. With S = 10, pick 3 gives day 13.
void status_set(Study& st, int hh, const EvalScratch& sc, DayScratch& ds, int k, int pick) {
  const int mi = st.first[hh] + k;
  if (pick > 0) {
    day_move(st, hh, sc, ds, k, st.start[hh] + pick);
    return;
  }
  // Flag and day change together, restoring the state status_places() gives a member not infected,
  // before the sums are rebuilt from it.
  st.infected[mi] = 0;
  st.day[mi] = st.end[hh] + 1;
  days_prepare(st, hh, sc, ds);
}

}  // namespace blocked
}  // namespace domisim
