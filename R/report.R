# report(): one HTML page with what an epidemiologist shows from a fit,
# rendered by rmarkdown from the template inst/report/report.Rmd in a
# temporary directory, and copied to the user's file.

#' An HTML report of a fit
#'
#' Writes one self-contained HTML page on a fit: the data summary, the
#' diagnostics and notes of [summary()][summary.domisim_fit()] with the
#' traces, the estimates with their densities, the attack rates by household
#' size ([attack_rate_by_size()]), the household share of the secondary cases
#' ([sources()]), the secondary cases per index case, the epidemic curve by
#' source ([epidemic_curve()]), transmission trees ([transmission_tree()]),
#' the community hazard ([community_curve()]), the posterior predictive
#' check ([predictive_check()]) and the observed serial interval
#' ([serial_interval()]). A part the fit cannot give (the sources of a fit
#' by the classic sampler) says why it is missing.
#'
#' The report needs the packages rmarkdown and ggplot2 and the program
#' pandoc. It is rendered in a directory of [tempdir()], removed afterwards;
#' nothing is written anywhere else than there and in `file`.
#'
#' @param fit A `domisim_fit` object from [fit_households()].
#' @param file Path of the HTML file to write (its directory must exist; an
#'   existing file is replaced).
#' @param title Title of the report.
#' @param n_draws,seed Number of posterior draws and seed of the predictive
#'   check (default: its own default number of draws, and seed 1: the same
#'   report for the same fit; the session's random stream is left as it was).
#' @param quiet If `FALSE`, show rmarkdown's progress.
#' @return The path of `file`, invisibly.
#' @export
#' @examples
#' \donttest{
#' if (requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available() &&
#'     requireNamespace("ggplot2", quietly = TRUE)) {
#'   hh <- household_data(households, household, member = member,
#'                        infected = infected, day = day, start = start, end = end,
#'                        infectivity = ~ age_group, susceptibility = ~ vaccinated)
#'   fit <- fit_households(hh, chains = 2, serial = c(shape = 2, scale = 4), seed = 1,
#'                         quiet = TRUE)
#'   out <- report(fit, file.path(tempdir(), "household-report.html"))
#' }
#' }
report <- function(fit, file, title = "Household transmission: report of a fit",
                   n_draws = NULL, seed = 1, quiet = TRUE) {
  fit <- check_domisim_fit(fit)
  file <- check_report_file(file)
  if (!is.character(title) || length(title) != 1 || is.na(title)) {
    stop_argument("`title` must be one string.", call. = FALSE)
  }
  quiet <- check_flag(quiet, "quiet")
  for (pkg in c("rmarkdown", "ggplot2", "knitr")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      stop_argument("report() needs the package ", pkg, ": install.packages(\"", pkg, "\").",
           call. = FALSE)
    }
  }
  if (!rmarkdown::pandoc_available()) {
    stop_argument("report() needs the program pandoc (https://pandoc.org), which rmarkdown did not ",
         "find.", call. = FALSE)
  }
  # (the session's random stream is left as it was, also when it had none)
  restore_rng <- save_rng()
  on.exit(restore_rng(), add = TRUE)
  parts <- report_parts(fit, n_draws, seed)
  dir <- tempfile("domisim-report-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  rmd <- file.path(dir, "report.Rmd")
  file.copy(system.file("report", "report.Rmd", package = "domisim", mustWork = TRUE), rmd)
  env <- new.env(parent = asNamespace("domisim"))
  env$parts <- parts
  env$report_title <- title
  out <- rmarkdown::render(rmd, output_file = "report.html", output_dir = dir,
                           intermediates_dir = dir, knit_root_dir = dir, envir = env,
                           quiet = quiet)
  if (!file.copy(out, file, overwrite = TRUE)) {
    stop_argument("could not write the report to `file` (", file, ").", call. = FALSE)
  }
  invisible(file)
}

# Checks the report's file: one path in an existing directory, not a
# directory itself.
check_report_file <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop_argument("`file` must be the path of the HTML file to write, as one string.", call. = FALSE)
  }
  file <- path.expand(file)
  if (!dir.exists(dirname(file))) {
    stop_argument("`file` must be in an existing directory; ", dirname(file), " does not exist.",
         call. = FALSE)
  }
  if (dir.exists(file)) stop_argument("`file` names a directory: ", file, ".", call. = FALSE)
  file
}

# The parts of the report: each the object to show, or a `domisim_missing`
# with the reason why the fit cannot give it.
report_parts <- function(fit, n_draws, seed) {
  part <- function(expr) {
    tryCatch(expr, error = function(e) {
      structure(list(reason = conditionMessage(e)), class = "domisim_missing")
    })
  }
  src <- part(sources(fit, by = "household"))
  list(
    fit = fit, summary = summary(fit), sizes = part(attack_rate_by_size(fit)),
    sources = src,
    share = part(household_share(src)),
    secondary = part(secondary_per_index(fit)), epidemic = part(epidemic_curve(fit)),
    tree = part(transmission_tree(fit)), curve = part(community_curve(fit)),
    ppc = part(suppressMessages(if (is.null(n_draws)) predictive_check(fit, seed = seed) else
      predictive_check(fit, n_draws = n_draws, seed = seed))),
    serial = part(serial_interval(fit))
  )
}

# The study's share of secondary cases infected in their household, from
# sources() by household (or the reason why the fit has none).
household_share <- function(src) {
  if (inherits(src, "domisim_missing")) stop_argument(src$reason, call. = FALSE)
  n <- sum(src$infected_contacts)
  if (n == 0) stop_argument("the data have no infected contact.", call. = FALSE)
  list(share = sum(src$from_household) / n, from_household = sum(src$from_household),
       infected_contacts = n)
}

# Per household size (members at risk) and over all households with a
# contact: the number of households, the mean number of secondary cases per
# household in the data, and the posterior expected number of them infected
# by the index case (member 1), from sources().
secondary_per_index <- function(fit) {
  data <- fit$data
  src <- as.data.frame(sources(fit))
  cc <- contact_counts(data$table, layout_of(data))
  row <- member_info(data)$row[src$person]
  by_index <- src$probability * (src$source == "household" & src$from %in% 1L)
  from_index <- tapply(by_index, factor(row, levels = seq_along(cc$size)), sum)
  from_index[is.na(from_index)] <- 0
  sizes <- sort(unique(cc$size[cc$contacts > 0]))
  one <- function(keep) {
    c(households = sum(keep), secondary_cases = mean(cc$infected[keep]),
      infected_by_index = mean(from_index[keep]))
  }
  rows <- lapply(sizes, function(m) one(cc$size == m))
  out <- as.data.frame(do.call(rbind, c(rows, list(one(cc$contacts > 0)))))
  out <- cbind(size = c(as.character(sizes), "all"), out, stringsAsFactors = FALSE)
  out$households <- as.integer(out$households)
  out
}
