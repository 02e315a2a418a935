# The conditions the package signals: every error and warning carries a class
# that says what kind of problem it is, so that a caller can catch bad data
# apart from a bad argument or a fit that did not converge.

#' Conditions signalled by domisim
#'
#' Every error and warning of the package's R functions carries a class of
#' its own in front of R's (`"error"` or `"warning"`, then `"condition"`), so
#' that scripts can handle one kind of problem and let the others through:
#'
#' * `domisim_error_data`: the data cannot be used as given (a household,
#'   a column or a row is at fault; the message names it).
#' * `domisim_error_argument`: an argument of a function is of the wrong type,
#'   length or range, or settings contradict each other.
#' * `domisim_error_fit`: a run could not be made or finished: a start that
#'   gives the data zero probability, a chain that failed or was interrupted
#'   on its worker, a result too large for the memory.
#' * `domisim_warning_data`: the data can be used but look wrong (a follow-up
#'   far longer than the others, identical rows).
#' * `domisim_warning_convergence`: the chains of a fit did not reach the
#'   convergence thresholds.
#' * `domisim_warning`: any other warning.
#'
#' Each error class also carries `domisim_error`, and each warning class
#' `domisim_warning`. Errors raised by the compiled code on arguments it
#' refuses are R's plain errors.
#'
#' @name domisim-conditions
#' @examples
#' bad <- data.frame(hh = 1, member = 1:2, infected = c(1, 0), day = c(5, NA), start = 0,
#'                   end = 3)
#' res <- tryCatch(
#'   household_data(bad, hh, member = member, infected = infected, day = day,
#'                  start = start, end = end),
#'   domisim_error_data = function(e) conditionMessage(e))
#' res
NULL

# Signals an error of class `class` (then "domisim_error", "error",
# "condition") with the message pasted from `...`; `call.` is accepted for
# the same calls as stop()'s and ignored: the package's messages name the
# argument or data at fault instead of the call.
domisim_error <- function(class, ..., call. = FALSE) {
  cond <- structure(list(message = paste0(...), call = NULL),
                    class = c(class, "domisim_error", "error", "condition"))
  stop(cond)
}

# A warning of class `class` (then "domisim_warning", "warning", "condition").
domisim_warning <- function(class, ..., call. = FALSE) {
  cond <- structure(list(message = paste0(...), call = NULL),
                    class = unique(c(class, "domisim_warning", "warning", "condition")))
  warning(cond)
}

stop_data <- function(..., call. = FALSE) domisim_error("domisim_error_data", ...)
stop_argument <- function(..., call. = FALSE) domisim_error("domisim_error_argument", ...)
stop_fit <- function(..., call. = FALSE) domisim_error("domisim_error_fit", ...)
warn_data <- function(..., call. = FALSE) domisim_warning("domisim_warning_data", ...)
warn_convergence <- function(..., call. = FALSE) {
  domisim_warning("domisim_warning_convergence", ...)
}
warn_other <- function(..., call. = FALSE) domisim_warning(character(0), ...)
