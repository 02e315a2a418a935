#' domisim: household transmission models with data-augmentation MCMC
#'
#' Estimates how an infectious disease spreads inside households from
#' household follow-up data: simulation of outbreaks, the household
#' likelihood, and a data-augmentation MCMC sampler that fills in unobserved
#' infection days, individual random effects and missing categorical
#' covariates. The compiled core spreads household work over threads
#' (RcppParallel); set `RCPP_PARALLEL_NUM_THREADS` to choose how many. Every
#' random number comes from R's generator, and a given `set.seed()` gives the
#' same result whatever the number of threads.
#'
#' @keywords internal
#' @useDynLib domisim, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom RcppParallel RcppParallelLibs
"_PACKAGE"
