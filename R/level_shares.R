# The level shares of categorical covariates with missing values: the share
# model under which the blocked sampler imputes them (src/blocked_shares.h),
# its settings, the arguments of the compiled chain and the record of the
# shares' draws.

# The categorical variables of `data` (those of covariate_map(), in its
# order) with at least one missing value: per variable its slot in the map,
# its name, its levels, its slots among every variable's levels (a number
# takes one), the listed people's counts per level and the number of missing
# values among infected and uninfected members.
level_share_vars <- function(data) {
  map <- covariate_map(data$cov_group, data$cov_levels, data$cov_var)
  if (length(map) == 0) return(list())
  info <- member_info(data)
  first <- cumsum(c(0L, vapply(map, function(v) max(1L, v$levels), 1L)))
  out <- list()
  for (j in seq_along(map)) {
    v <- map[[j]]
    if (v$levels < 2L) next
    x <- info$cov[, v$positions, drop = FALSE]
    level <- rep(1L, nrow(x))
    for (l in seq_along(v$sets)[-1L]) {
      level[rowSums(x[, match(v$sets[[l]], v$positions), drop = FALSE] == 1) > 0] <- l
    }
    level[rowSums(x == missing_cov) > 0] <- NA_integer_
    infected <- info$infected == 1
    if (!anyNA(level)) next
    named <- share_var_names(data, v, j)
    out[[length(out) + 1L]] <- list(
      map = j, name = named$name, levels = named$levels, slots = first[j] + seq_len(v$levels),
      listed = tabulate(level[!is.na(level)], nbins = v$levels),
      missing_infected = sum(is.na(level) & infected),
      missing_uninfected = sum(is.na(level) & !infected))
  }
  attr(out, "n_slots") <- first[length(first)]
  out
}

# The name and level names of variable v (the j-th of the map): those of
# household_data()'s covariates; for a data object built by hand, its first
# column's name (or "covariate<j>") and the levels 1, 2, ...
share_var_names <- function(data, v, j) {
  cv <- Filter(function(cc) identical(cc$group, data$cov_group[v$positions[1]]),
               data$covariates)
  if (length(cv) && length(cv[[1]]$levels) == v$levels) {
    return(list(name = cv[[1]]$variable, levels = cv[[1]]$levels))
  }
  cols <- c(data$inf_names, data$sus_names)
  name <- if (length(cols) >= v$positions[1]) cols[v$positions[1]] else paste0("covariate", j)
  list(name = name, levels = as.character(seq_len(v$levels)))
}

# The checked share model of a fit: NULL where nothing is imputed or the
# shares are equal and fixed (the classic sampler's only model; the blocked
# sampler's with `level_shares = "equal"`); otherwise list(vars, args), args
# the compiled chain's `level_shares` (starting or fixed shares per slot)
# and `level_prior` (Dirichlet parameters, NA for fixed shares).
check_level_shares <- function(data, level_shares, level_prior, sampler, quiet) {
  vars <- level_share_vars(data)
  if (is.null(level_shares)) level_shares <- if (sampler == "blocked") "estimate" else "equal"
  level_shares <- match_choice(level_shares, "level_shares", c("estimate", "listed", "equal"))
  if (sampler != "blocked" && level_shares != "equal") {
    stop_argument(sprintf(paste0("`level_shares = \"%s\"` needs the blocked sampler (`sampler = ",
                        "\"blocked\"`); the classic sampler imputes missing levels under ",
                        "fixed equal shares."), level_shares), call. = FALSE)
  }
  prior <- level_prior_values(vars, level_prior)
  if (length(vars) == 0 || level_shares == "equal") return(NULL)
  note_one_outcome(vars, quiet)
  n <- attr(vars, "n_slots")
  start <- rep(1, n)
  alpha <- rep(NA_real_, n)
  for (j in seq_along(vars)) {
    v <- vars[[j]]
    if (level_shares == "listed") {
      if (any(v$listed == 0)) {
        stop_argument(sprintf(paste0("`level_shares = \"listed\"`: no listed person has level %s of ",
                            "`%s`, so its share would be 0; use \"estimate\"."),
                     v$levels[v$listed == 0][1], v$name), call. = FALSE)
      }
      start[v$slots] <- v$listed / sum(v$listed)
    } else {
      alpha[v$slots] <- prior[[j]]
      start[v$slots] <- (prior[[j]] + v$listed) / sum(prior[[j]] + v$listed)
    }
  }
  # A number's slot and a variable without missing values keep share 1 per
  # variable: their shares weigh nothing.
  map <- covariate_map(data$cov_group, data$cov_levels, data$cov_var)
  first <- cumsum(c(0L, vapply(map, function(v) max(1L, v$levels), 1L)))
  for (j in seq_along(map)) {
    if (j %in% vapply(vars, `[[`, 1L, "map")) next
    slots <- first[j] + seq_len(max(1L, map[[j]]$levels))
    start[slots] <- 1 / length(slots)
  }
  args <- list(level_shares = start)
  if (level_shares == "estimate") args$level_prior <- alpha
  list(kind = level_shares, vars = vars, args = args)
}

# The Dirichlet parameters of each variable with missing values: flat (1 per
# level) by default; one positive number for every level of every variable;
# or a named list with one positive vector (one per level, in the order of
# the levels) or number per variable.
level_prior_values <- function(vars, level_prior) {
  flat <- lapply(vars, function(v) rep(1, length(v$levels)))
  if (is.null(level_prior)) return(flat)
  positive <- function(x) is.numeric(x) && all(is.finite(x)) && all(x > 0)
  if (is.numeric(level_prior) && length(level_prior) == 1 && positive(level_prior)) {
    return(lapply(flat, function(a) a * level_prior))
  }
  nms <- vapply(vars, `[[`, "", "name")
  if (!is.list(level_prior) || is.null(names(level_prior)) || any(!nzchar(names(level_prior)))) {
    stop_argument(paste("`level_prior` must be one positive number or a named list of the",
               "variables' Dirichlet parameters (one positive number per level)."),
         call. = FALSE)
  }
  unknown <- setdiff(names(level_prior), nms)
  if (length(unknown) > 0) {
    stop_argument(sprintf(paste0("`level_prior` names %s, not a categorical covariate with missing ",
                        "values (%s)."), paste0("`", escape_text(unknown), "`", collapse = ", "),
                 if (length(nms)) paste0("`", nms, "`", collapse = ", ") else "none"),
         call. = FALSE)
  }
  for (nm in names(level_prior)) {
    j <- match(nm, nms)
    a <- level_prior[[nm]]
    L <- length(vars[[j]]$levels)
    if (!positive(a) || !length(a) %in% c(1L, L)) {
      stop_argument(sprintf(paste0("`level_prior$%s` must be one positive number or %d (one per level ",
                          "of `%s`: %s)."), nm, L, nm, paste(vars[[j]]$levels, collapse = ", ")),
           call. = FALSE)
    }
    flat[[j]] <- rep_len(as.double(a), L)
  }
  flat
}

# The message for a variable whose missing values all fall on people of one
# outcome (as with the members added by `size =`, all uninfected): the data
# then hold no contrast of outcomes among them, and the variable's effect
# rests on the share model.
note_one_outcome <- function(vars, quiet) {
  if (isTRUE(quiet)) return(invisible())
  for (v in vars) {
    n_inf <- v$missing_infected
    n_un <- v$missing_uninfected
    if (n_inf > 0 && n_un > 0) next
    message(sprintf(paste0(
      "`%s`: all %d missing values are of %s people, so its effect rests on the share ",
      "model: the missing levels are imputed as if each person's level were drawn with the ",
      "same shares as everyone's (listed people included), shares estimated with the fit."),
      v$name, n_inf + n_un, if (n_inf > 0) "infected" else "uninfected"))
  }
  invisible()
}

# The record of a chain's shares (kept draws x every variable's levels) with
# the columns of the estimated variables only, named `share_<variable>_<level>`.
share_record <- function(shares, spec, kept) {
  ls <- spec$level_shares
  if (is.null(ls) || ls$kind != "estimate" || is.null(shares) || ncol(shares) == 0) return(NULL)
  cols <- unlist(lapply(ls$vars, `[[`, "slots"))
  out <- shares[, cols, drop = FALSE]
  colnames(out) <- share_names(ls$vars)
  rownames(out) <- kept
  out
}

share_names <- function(vars) {
  unlist(lapply(vars, function(v) paste0("share_", v$name, "_", v$levels)))
}

# The posterior of the level shares over the chains of a fit: mean, sd and
# 2.5%, 50%, 97.5% quantiles per share (NULL without estimated shares).
share_summary <- function(fit) {
  recs <- lapply(fit$chains, `[[`, "level_shares")
  recs <- recs[!vapply(recs, is.null, TRUE)]
  if (length(recs) == 0) return(NULL)
  x <- do.call(rbind, recs)
  q <- apply(x, 2, stats::quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
  data.frame(share = colnames(x), mean = colMeans(x), sd = apply(x, 2, stats::sd),
             q2.5 = q[1, ], q50 = q[2, ], q97.5 = q[3, ], row.names = NULL)
}

# The shares' posterior as summary() prints it.
print_share_summary <- function(shares, digits) {
  if (is.null(shares)) return(invisible())
  cat("\n")
  cat_wrapped(paste("Level shares of the covariates with missing values (posterior, under",
                    "the share model of ?fit_households, section Missing levels):"))
  show <- format_cells(as.matrix(shares[c("mean", "sd", "q2.5", "q50", "q97.5")]), digits)
  colnames(show) <- c("mean", "sd", "2.5%", "50%", "97.5%")
  rownames(show) <- shares$share
  print(show, quote = FALSE, right = TRUE)
  invisible()
}

# The checked `level_shares` of simulate(): NULL, or a list over the map's
# variables with the shares of those named (NULL for the others).
simulation_shares <- function(object, level_shares) {
  if (is.null(level_shares)) return(NULL)
  vars <- level_share_vars(object)
  nms <- vapply(vars, `[[`, "", "name")
  if (!is.list(level_shares) || is.null(names(level_shares)) ||
      any(!names(level_shares) %in% nms)) {
    stop_argument(sprintf(paste0("`level_shares` must be a named list of categorical covariates with ",
                        "missing values (%s), each with the shares of its levels."),
                 if (length(nms)) paste0("`", nms, "`", collapse = ", ") else "none"),
         call. = FALSE)
  }
  out <- list()
  for (nm in names(level_shares)) {
    v <- vars[[match(nm, nms)]]
    p <- level_shares[[nm]]
    if (!is.numeric(p) || length(p) != length(v$levels) || any(!is.finite(p)) || any(p < 0) ||
        abs(sum(p) - 1) > 1e-8) {
      stop_argument(sprintf(paste0("`level_shares$%s` must be %d non-negative shares summing to 1 ",
                          "(levels %s)."), nm, length(v$levels),
                   paste(v$levels, collapse = ", ")), call. = FALSE)
    }
    out[[v$map]] <- as.double(p)
  }
  out
}
