// The blocked sampler's routine: its argument list read and checked (the
// settings, priors, starting values and serial interval), the study
// completed and built, and the chain run, or kept in memory to run on.
#include "blocked_chain.h"
#include "blocked_links.h"

#include "blocked_shares.h"
#include "blocked_status.h"
#include "blocked_study.h"

#include <memory>

namespace domisim {
namespace blocked {

namespace {

// An optional switch of the argument list: 0 when absent, else 0 or 1.
int optional_switch(const Rcpp::List& args, const char* name) {
  return args.containsElementNamed(name) ? int_arg(args, name, 0, 1) : 0;
}

Settings settings_arg(const Rcpp::List& args) {
  Settings set;
  set.est_serial = int_arg(args, "est_serial", 0, kLastSerialCode);
  set.serial_rule = optional_switch(args, "serial_centred") ? kSerialCentred : kSerialFloor;
  set.serial_days = int_arg(args, "serial_days", 1, 100000);
  set.warmup = int_arg(args, "warmup", 0, 1e8);
  set.n_iter = int_arg(args, "n_iter", 1, 1e8);
  set.thin = int_arg(args, "thin", 1, set.n_iter);
  set.block_moves = int_arg(args, "block_moves", 0, 1000);
  set.scale_moves = int_arg(args, "scale_moves", 0, 1000);
  // Optional (the R runner sets them): one scale move per round and random
  // steps in every pass when absent.
  set.scale_steps = args.containsElementNamed("scale_steps")
                        ? int_arg(args, "scale_steps", 1, 1000) : 1;
  set.prior_passes = optional_switch(args, "prior_passes");
  set.grouped_moves = optional_switch(args, "grouped_moves");
  set.partial_centring = optional_switch(args, "partial_centring");
  set.spread_block_moves = optional_switch(args, "spread_block_moves");
  set.sweep_by_parts = optional_switch(args, "sweep_by_parts");
  set.scale_with_household = optional_switch(args, "scale_with_household");
  set.independence_moves = optional_switch(args, "independence_moves");
  // Optional: two rounds of the period hazards' moves per sweep when absent.
  set.calendar_rounds = args.containsElementNamed("calendar_rounds")
                            ? int_arg(args, "calendar_rounds", 1, 1000) : 2;
  set.save_re = int_arg(args, "save_re", 0, 1);
  set.save_ll = optional_switch(args, "save_ll");
  set.poll_ms = int_arg(args, "poll_ms", 0, 60000);
  // Optional: R's runner sets it, to draw a dispersed start again.
  set.return_bad_start = optional_switch(args, "return_bad_start");
  return set;
}

// The priors of the n_par parameters, each checked, and the initial values,
// each inside its prior's support.
std::vector<Prior> priors_arg(const Rcpp::List& args, const Rcpp::NumericVector& para) {
  const R_xlen_t n_par = para.size();
  const Rcpp::IntegerVector normal = int_vec_arg(args, "prior_normal", n_par);
  const Rcpp::NumericVector a = num_arg(args, "prior_a", n_par);
  const Rcpp::NumericVector b = num_arg(args, "prior_b", n_par);
  std::vector<Prior> prior(n_par);
  for (R_xlen_t j = 0; j < n_par; ++j) {
    prior[j].normal = normal[j] != 0;
    prior[j].positive = normal[j] == 2;
    prior[j].a = a[j];
    prior[j].b = b[j];
    check_prior(static_cast<int>(j), prior[j].normal, a[j], b[j]);
    check_start_value(static_cast<int>(j), para[j], prior_logdens(prior[j], para[j]));
  }
  return prior;
}

// The serial interval of the chain: the given vector, or the interval of the
// initial values of its two parameters when they are estimated.
Serial serial_arg(const Rcpp::List& args, const Settings& set, const Rcpp::NumericVector& para,
                  const ParaLayout& at) {
  const Rcpp::NumericVector pmf = num_arg(args, "serial_pmf", -1);
  check_serial_pmf(pmf);
  Serial ser;
  if (set.est_serial) {
    const int j = at.serial.at;
    set_serial(ser, set.est_serial, set.serial_rule, para[j], para[j + 1], set.serial_days);
  } else {
    ser.set(pmf.begin(), static_cast<int>(pmf.size()));
  }
  return ser;
}

}  // namespace

}  // namespace blocked
}  // namespace domisim

namespace {

// A chain kept in memory between calls, with the table it completes.
struct KeptChain {
  Rcpp::NumericMatrix work;
  std::unique_ptr<domisim::blocked::Chain> chain;
};

// The routine's list so far, with the table as the chain completed it last
// (a copy: the kept table changes as the chain runs on).
Rcpp::List kept_result(KeptChain& kc) {
  using namespace domisim;
  Rcpp::List out = kc.chain->result();
  write_state(kc.chain->study(), view(kc.work));
  out["final_table"] = copy_matrix(kc.work);
  return out;
}

// Runs `n_iter` more sweeps of the chain kept by an earlier call (its list
// element `chain`), given as `resume`.
Rcpp::List resume_fit(const Rcpp::List& args, SEXP progress) {
  using namespace domisim;
  SEXP ptr = list_arg(args, "resume");
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) == nullptr) {
    Rcpp::stop("`resume` must be the chain of an earlier call in this session "
               "(a chain does not survive saving or another process).");
  }
  Rcpp::XPtr<KeptChain> kc(ptr);
  const int more = int_arg(args, "n_iter", 1, 1e8);
  kc->chain->advance(more, progress);
  Rcpp::List out = kept_result(*kc);
  out["chain"] = kc;
  return out;
}

}  // namespace

namespace {

// The forms not yet fitted with members' own follow-up (Study::entry): the
// calendar moves' terms of households found through a case read one window
// per household, and the status draws and an estimated incubation period
// read the day sums of members followed over their household's window.
void refuse_followup_forms(const domisim::blocked::Study& st,
                           const domisim::blocked::CalendarSpec& calendar,
                           const domisim::blocked::Incubation& inc) {
  using domisim::blocked::CalendarSpec;
  if (st.entry.empty()) return;
  if (!st.found_by_case.empty() && calendar.form != CalendarSpec::kConstant) {
    Rcpp::stop("households found through a case whose members have their own entry and exit "
               "days are not fitted with a community hazard by periods or levels yet: give "
               "the household's start and end instead, or a constant community hazard.");
  }
  if (!st.uncertain.empty() || inc.code != 0) {
    Rcpp::stop("members with their own entry and exit days are not fitted with statuses from "
               "an imperfect test or an estimated incubation period yet: give the "
               "household's start and end instead.");
  }
}

// The study's side data beyond the table: members never at risk, level
// shares, households found through a case, day priors (windows, onsets),
// test statuses, own follow-ups, the calendar and named infectors.
void side_data_study(const Rcpp::List& args, const domisim::blocked::CalendarSpec& calendar,
                     const domisim::blocked::Serial& ser, domisim::blocked::Study& st,
                     domisim::blocked::Settings& set) {
  using namespace domisim;
  using namespace domisim::blocked;
  not_at_risk_study(args, st);
  level_shares_study(args, st);
  found_by_case_study(args, st);
  day_prior_study(args, st);
  test_status_study(args, st);
  member_followup_study(args, st);
  // The study's and the random effects' sums hold the infected contacts
  // they were laid out with: with statuses drawn, every move evaluates the
  // households one by one.
  if (!st.uncertain.empty()) set.grouped_moves = 0;
  calendar_study(args, calendar, st);
  links_study(args, st, ser);
  if (!st.links.empty() && calendar.form == CalendarSpec::kPeriods) {
    Rcpp::stop("`link_member`: named infectors are not fitted with a community hazard by "
               "periods yet.");
  }
}

}  // namespace

Rcpp::List blocked_fit(const Rcpp::List& args, SEXP progress) {
  using namespace domisim;
  using namespace domisim;
  using namespace domisim::blocked;
  if (args.containsElementNamed("resume")) return resume_fit(args, progress);
  const Layout lay = layout_arg(args);
  Settings set = settings_arg(args);
  const CalendarSpec calendar = calendar_arg(args);
  const bool est_incubation = args.containsElementNamed("incubation_code") &&
                              int_arg(args, "incubation_code", 0, kLastSerialCode) != 0;
  const ParaLayout at = para_layout_arg(args, lay, calendar.n_exp, calendar.layout_periods(),
                                        set.est_serial != 0, est_incubation);
  const int n_par = at.size;
  const Rcpp::NumericVector para = num_arg(args, "para", n_par);
  const Rcpp::NumericVector sigma = num_arg(args, "sigma", n_par);
  const Rcpp::IntegerVector moved = int_vec_arg(args, "moved", n_par);
  const std::vector<Prior> prior = priors_arg(args, para);
  check_re_sd_start(lay, para[at.re_sd]);
  const Serial ser = serial_arg(args, set, para, at);
  const CategoricalMap map = categorical_map_arg(args, "covariate_map", lay.n_cov());

  const Rcpp::NumericMatrix table(list_arg(args, "table"));
  const ConstMatrixView observed = const_view(table);
  const int max_size = checked_max_size(observed, lay, "table");
  const std::vector<int> first = first_contact_arg(args, observed.nrow);
  check_completable(observed, lay, max_size, "table", first.data());
  Rcpp::NumericMatrix work = copy_matrix(table);
  complete_start(view(work), lay, max_size, map, first.data());
  Study st = build_study(const_view(work), observed, lay, &map, first.data());
  side_data_study(args, calendar, ser, st, set);
  Incubation inc = incubation_arg(args, st, at.incubation.at,
                                  std::vector<int>(moved.begin(), moved.end()));
  refuse_followup_forms(st, calendar, inc);
  const bool keep = args.containsElementNamed("keep_chain") &&
                    int_arg(args, "keep_chain", 0, 1) == 1;
  if (keep) {
    // A chain that may run on (resume_fit()): kept in memory with its table.
    Rcpp::XPtr<KeptChain> kc(new KeptChain(), true);
    kc->work = work;
    kc->chain.reset(new Chain(std::move(st), std::vector<double>(para.begin(), para.end()), at,
                              std::vector<int>(moved.begin(), moved.end()), prior,
                              std::vector<double>(sigma.begin(), sigma.end()), ser, set,
                              calendar));
    kc->chain->set_incubation(std::move(inc));
    if (!kc->chain->start(progress)) return kc->chain->bad_start();
    kc->chain->advance(set.warmup + set.n_iter, progress);
    Rcpp::List out = kept_result(*kc);
    out["chain"] = kc;
    return out;
  }
  Chain chain(std::move(st), std::vector<double>(para.begin(), para.end()), at,
              std::vector<int>(moved.begin(), moved.end()), prior,
              std::vector<double>(sigma.begin(), sigma.end()), ser, set, calendar);
  chain.set_incubation(std::move(inc));
  Rcpp::List out = chain.run(progress);
  write_state(chain.study(), view(work));
  out["final_table"] = work;
  return out;
}
