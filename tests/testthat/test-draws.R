# The draw functions gen_binom, rnorm and rmnorm. They are global C++
# functions of the shared library, not routines registered with R, so the
# tests reach them from a small C++ module compiled here, which looks them up
# by their (Itanium-mangled) names in the loaded library.

draws_code <- '
// [[Rcpp::depends(RcppArmadillo)]]
#include <RcppArmadillo.h>
#include <dlfcn.h>
#include <string>

namespace {

std::string library_path;

// Holds a reference to the already loaded library for the length of a call.
class Library {
 public:
  Library() {
    handle_ = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle_ == nullptr) Rcpp::stop("the library is not loaded: %s", library_path);
  }
  ~Library() { dlclose(handle_); }
  template <class F>
  F get(const char* name) const {
    void* p = dlsym(handle_, name);
    if (p == nullptr) Rcpp::stop("symbol %s not found in the library", name);
    return reinterpret_cast<F>(p);
  }

 private:
  void* handle_;
};

}  // namespace

// [[Rcpp::export]]
void set_library(std::string path) { library_path = path; }

// [[Rcpp::export]]
int lib_gen_binom(double prob) {
  Library lib;
  return lib.get<int (*)(double)>("_Z9gen_binomd")(prob);
}

// [[Rcpp::export]]
double lib_rnorm(double mean, double sd) {
  Library lib;
  return lib.get<double (*)(double, double)>("_Z5rnormdd")(mean, sd);
}

// [[Rcpp::export]]
Rcpp::NumericVector lib_rmnorm(arma::mat cov_matrix) {
  Library lib;
  return lib.get<Rcpp::NumericVector (*)(arma::mat)>("_Z6rmnormN4arma3MatIdEE")(cov_matrix);
}

// The standard normals rmnorm starts from: Armadillo randn fed by R.
// [[Rcpp::export]]
Rcpp::NumericVector arma_randn(int n) {
  arma::rowvec z = arma::randn<arma::rowvec>(n);
  return Rcpp::NumericVector(z.begin(), z.end());
}
'

draws <- NULL

# Compiles the module once per test file (the first test that needs it).
draws_module <- function() {
  skip_on_cran()
  if (is.null(draws)) {
    env <- new.env()
    Rcpp::sourceCpp(code = draws_code, env = env)
    env$set_library(getLoadedDLLs()[["domisim"]][["path"]])
    draws <<- env
  }
  draws
}

test_that("gen_binom compares one uniform draw with the probability", {
  d <- draws_module()
  set.seed(21)
  u <- runif(6)
  after_six <- rng_state()
  probs <- c(0.5, 0.5, 0.9, 0.1, u[5], 0.7)
  set.seed(21)
  got <- vapply(probs, d$lib_gen_binom, integer(1))
  expect_identical(got, as.integer(probs > u))
  expect_identical(rng_state(), after_six)
  # A probability equal to the draw gives 0 (strictly greater wins).
  expect_identical(got[5], 0L)
})

test_that("gen_binom of 1, 0 and NaN, each with one uniform draw", {
  d <- draws_module()
  cases <- list(list(1, 1L), list(0, 0L), list(NaN, 0L), list(NA_real_, 0L), list(-1, 0L),
                list(2, 1L))
  for (case in cases) {
    set.seed(5)
    got <- replicate(50, d$lib_gen_binom(case[[1]]))
    after <- rng_state()
    set.seed(5)
    runif(50)
    expect_identical(got, rep(case[[2]], 50))
    expect_identical(after, rng_state())
  }
})

test_that("rnorm scales one standard normal draw", {
  d <- draws_module()
  cases <- list(c(5, 0), c(0, -1), c(0, 1), c(2, 3), c(-1.5, 0.25), c(NaN, 1), c(0, Inf))
  for (case in cases) {
    set.seed(8)
    got <- d$lib_rnorm(case[1], case[2])
    after <- rng_state()
    set.seed(8)
    z <- rnorm(1)
    expect_identical(after, rng_state())
    expect_identical(got, case[2] * z + case[1])
  }
  set.seed(8)
  z <- rnorm(1)
  set.seed(8)
  expect_identical(d$lib_rnorm(5, 0), 5)
  set.seed(8)
  expect_identical(d$lib_rnorm(0, -1), -z)
})

test_that("rmnorm multiplies randn draws by the Cholesky factor", {
  d <- draws_module()
  cases <- list(diag(2), matrix(4, 1, 1), matrix(c(4, 2, 2, 3), 2),
                matrix(c(2, 0.5, 0.1, 0.5, 1, 0.3, 0.1, 0.3, 1.5), 3))
  for (cov in cases) {
    n <- ncol(cov)
    set.seed(13)
    got <- d$lib_rmnorm(cov)
    after <- rng_state()
    set.seed(13)
    z <- d$arma_randn(n)
    expect_identical(after, rng_state())
    expect_null(attributes(got))
    expect_equal(got, drop(z %*% chol(cov)), tolerance = 1e-14)
  }
  # The identity returns the draws themselves, the 1 x 1 matrix 4 twice the draw.
  set.seed(13)
  z <- d$arma_randn(2)
  set.seed(13)
  expect_identical(d$lib_rmnorm(diag(2)), z)
  set.seed(13)
  z <- d$arma_randn(1)
  set.seed(13)
  expect_identical(d$lib_rmnorm(matrix(4, 1, 1)), 2 * z)
})

test_that("rmnorm of a 0 x 0 matrix is empty and makes no draw", {
  d <- draws_module()
  set.seed(2)
  before <- rng_state()
  expect_identical(d$lib_rmnorm(matrix(0, 0, 0)), numeric(0))
  expect_identical(rng_state(), before)
})

test_that("rmnorm fails after its draws for a matrix it cannot factor", {
  d <- draws_module()
  cases <- list(
    list(matrix(1, 2, 3), "chol(): given matrix must be square sized"),
    list(matrix(c(1, 2, 2, 1), 2), "chol(): decomposition failed")
  )
  for (case in cases) {
    set.seed(4)
    expect_error(d$lib_rmnorm(case[[1]]), case[[2]], fixed = TRUE)
    after <- rng_state()
    set.seed(4)
    d$arma_randn(ncol(case[[1]]))
    expect_identical(after, rng_state())
  }
})

# ---- the kept draws in posterior's formats ------------------------------------

test_that("every posterior format holds the fit's chains and kept draws in order", {
  fit <- blocked_fit(test_households(n = 30), n_iter = 50, chains = 2, thin = 2)
  est <- fit$parameters[fit$moved]
  by_chain <- sapply(fit$chains, function(ch) ch$draws[, "household"])  # iteration x chain
  conversions <- list(as_draws = as_draws, as_draws_array = as_draws_array,
                      as_draws_matrix = as_draws_matrix, as_draws_list = as_draws_list,
                      as_draws_rvars = as_draws_rvars, as_draws_df = as_draws_df)
  for (nm in names(conversions)) {
    d <- conversions[[nm]](fit)
    expect_true(posterior::is_draws(d), info = nm)
    expect_identical(posterior::nchains(d), 2L, info = nm)
    expect_equal(posterior::niterations(d), 20, info = nm)
    expect_identical(posterior::variables(d), est, info = nm)
    expect_equal(unname(posterior::extract_variable_matrix(d, "household")),
                 unname(by_chain), info = nm)
  }
  expect_identical(posterior::variables(as_draws_rvars(fit, pars = c("re_sd", "household"))),
                   c("re_sd", "household"))
  expect_error(as_draws_matrix(fit, pars = "beta"), "unknown parameter name")

  s <- summarise_draws(fit)
  expect_identical(s$variable, est)
  expect_equal(as.numeric(s$rhat[s$variable == "household"]), posterior::rhat(by_chain))
  s2 <- summarise_draws(fit, "mean", pars = "household")
  expect_identical(names(s2), c("variable", "mean"))
  expect_equal(as.numeric(s2$mean), mean(by_chain))
})

test_that("bayesplot's plots read a fit's draws_array", {
  skip_if_not_installed("bayesplot")
  fit <- blocked_fit(test_households(n = 30), n_iter = 40, chains = 2)
  arr <- as_draws_array(fit)
  for (plot in list(bayesplot::mcmc_trace, bayesplot::mcmc_dens_overlay,
                    bayesplot::mcmc_intervals)) {
    p <- plot(arr, pars = c("community", "household"))
    expect_s3_class(p, "ggplot")
    expect_silent(ggplot2::ggplot_build(p))
  }
})

# ---- summaries over a bounded number of draws ---------------------------------

test_that("the draws read are spread evenly over each chain, all of them when few", {
  expect_identical(spread_draws(rep(1:2, each = 5), 20), 1:10)
  expect_identical(spread_draws(rep(1:2, each = 5), Inf), 1:10)
  rows <- spread_draws(rep(1:2, c(100, 60)), 40)
  expect_identical(rows, c(round(seq(1, 100, length.out = 20)),
                           100 + round(seq(1, 60, length.out = 20))))
  # Each chain's first and last draws are read, none twice.
  rows <- spread_draws(rep(1:3, each = 1000), 100)
  expect_length(rows, 99)
  expect_true(all(c(1, 1000, 1001, 2000, 2001, 3000) %in% rows))
  expect_false(anyDuplicated(rows) > 0)
  expect_error(check_max_draws(1), "`max_draws` must be a whole number of at least 2")
  expect_error(check_max_draws(NA), "`max_draws`")
  expect_identical(check_max_draws(Inf), Inf)
})

test_that("attack_rates() reads at most max_draws draws, the same rates as from those draws", {
  fit <- blocked_fit(test_households(n = 30), n_iter = 150, chains = 2, random_effects = TRUE)
  all <- attack_rates(fit, sizes = 2:3, follow_up = 20, draws = TRUE, max_draws = Inf)
  expect_identical(nrow(all), 240L)
  few <- attack_rates(fit, sizes = 2:3, follow_up = 20, draws = TRUE, max_draws = 50)
  keep <- spread_draws(attr(all, "chain"), 50)
  expect_identical(nrow(few), 50L)
  expect_equal(unclass(few), all[keep, ], ignore_attr = TRUE)
  expect_identical(attr(few, "chain"), rep(1:2, each = 25))
  s <- attack_rates(fit, sizes = 2:3, follow_up = 20, max_draws = 50)
  expect_equal(s$mean, unname(colMeans(few)))
  # Fewer draws than the default: every one is read.
  expect_identical(attack_rates(fit, sizes = 2:3, follow_up = 20),
                   attack_rates(fit, sizes = 2:3, follow_up = 20, max_draws = Inf))
  expect_error(attack_rates(fit, max_draws = 0), "`max_draws`")
})
