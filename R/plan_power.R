# What a plan_study() says about the size of a study: the smallest number of
# households that reaches a target power, interpolated between the designs,
# with its Monte Carlo uncertainty, and the cases expected per design.

# The number of households at which each parameter's power reaches `power`,
# from the study table `table` (designs of different sizes): the power is
# taken as linear in the number of households between two designs, and the
# estimate is where that line first reaches the target. The Monte Carlo
# interval is where the lines through the power plus and minus 1.96 Monte
# Carlo standard errors reach it. One row per parameter with a null value:
# parameter, power (the target), households, lower, upper and a note (the
# target reached already by the smallest design, or not by the largest; the
# designs all of one size).
households_for_power <- function(table, power) {
  tab <- table[!is.na(table$power) & table$parameter != "attack_rate", , drop = FALSE]
  pars <- unique(tab$parameter)
  rows <- lapply(pars, function(p) {
    t <- tab[tab$parameter == p, , drop = FALSE]
    t <- t[order(t$households), , drop = FALSE]
    se <- ifelse(is.finite(t$power_se), t$power_se, 0)
    n <- t$households
    crossing <- function(pw) first_crossing(n, pw, power)
    est <- crossing(t$power)
    note <- if (length(unique(n)) < length(n)) {
      "designs of the same size: no interpolation"
    } else if (is.na(est)) {
      sprintf("not reached by the largest design (%s households)", format(max(n)))
    } else if (t$power[1] >= power) {
      sprintf("reached already by the smallest design (%s households)", format(n[1]))
    } else ""
    if (nzchar(note) && startsWith(note, "designs")) est <- NA_real_
    data.frame(parameter = p, power = power, households = est,
               lower = crossing(pmin(1, t$power + 1.96 * se)),
               upper = crossing(pmax(0, t$power - 1.96 * se)),
               note = note, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(parameter = character(0), power = numeric(0), households = numeric(0),
                      lower = numeric(0), upper = numeric(0), note = character(0))
  }
  out
}

# Where the piecewise linear curve through (n, pw) first reaches `target`:
# n[1] when the first point reaches it, NA when no point does.
first_crossing <- function(n, pw, target) {
  hit <- which(pw >= target)
  if (length(hit) == 0) return(NA_real_)
  i <- hit[1]
  if (i == 1) return(n[1])
  n[i - 1] + (target - pw[i - 1]) * (n[i] - n[i - 1]) / (pw[i] - pw[i - 1])
}

# The target power of plan_study(): one probability strictly between 0 and 1.
check_power <- function(power) {
  if (!is.numeric(power) || length(power) != 1 || !is.finite(power) || power <= 0 ||
      power >= 1) {
    stop("`power` must be a probability between 0 and 1 (the target power), not ",
         describe_value(power), ".", call. = FALSE)
  }
  power
}

# The lines of print.domisim_study() on the size of the study: the infected
# contacts per simulated study of each design and the households that reach
# the target power.
study_size_lines <- function(x, digits) {
  designs <- attr(x$replicates, "designs")
  out <- character(0)
  if (!is.null(designs$cases) && any(!is.na(designs$cases))) {
    out <- c(out, paste0("Infected contacts per simulated study (mean): ",
                         paste(sprintf("%s %s", designs$design,
                                       format_number(signif(designs$cases, digits))),
                               collapse = ", ")))
  }
  h <- x$households
  if (!is.null(h) && nrow(h) > 0) {
    shown <- ifelse(is.na(h$households), "-", format_number(ceiling(h$households)))
    mc <- ifelse(is.na(h$lower) & is.na(h$upper), "", sprintf(
      " (Monte Carlo 95%%: %s to %s)",
      ifelse(is.na(h$lower), "?", format_number(ceiling(h$lower))),
      ifelse(is.na(h$upper), "more than the largest design",
             format_number(ceiling(h$upper)))))
    out <- c(out, sprintf("Households for %s%% power, between the designs:",
                          format(100 * h$power[1])),
             sprintf("  %s: %s%s%s", h$parameter, shown, mc,
                     ifelse(nzchar(h$note), paste0("; ", h$note), "")))
  }
  out
}

# The mean number of infected contacts per simulated study of each of the
# `n` designs, over its replicates whose simulation ran (NA for none, or for
# results kept by an earlier version without the count).
design_cases <- function(results, n) {
  vapply(seq_len(n), function(d) {
    v <- unlist(lapply(results, function(x) if (identical(x$design, d)) x$cases))
    v <- v[is.finite(v)]
    if (length(v)) mean(v) else NA_real_
  }, numeric(1))
}
