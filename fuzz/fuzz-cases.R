# Fuzz cases for the six compiled routines of domisim.
#
# Every case starts from valid arguments (a small household table that meets
# every invariant of the model, or a large one so that the parallel path
# runs) and then applies zero, one or two mutations, each aimed at one
# argument (a wrong R type, a length of 0, 1 or many, NA / NaN / Inf / huge /
# negative values, a table cell or shape broken in a way the model refuses)
# or at the agreement between arguments (obs_data against data, member
# against the largest household, burnin against n_iter, ...). A case is fully
# determined by the seed and its index, so that any call can be replayed.
#
# Sourced by fuzz/fuzz.R; defines fuzz_case(i, seed) and the helpers below.

routine_names <- c("serial_density", "prior_loglik", "sim_data", "loglik", "all_update",
                   "mcmc")

routine_args <- list(
  serial_density = c("shape", "scale"),
  prior_loglik = c("para", "est_serial"),
  sim_data = c("table", "serial_pmf", "para", "n_inf", "n_sus", "with_re",
               "first_member_col", "block_width"),
  loglik = c("table", "serial_pmf", "para", "n_inf", "n_sus", "with_re",
             "first_member_col", "block_width"),
  all_update = c("data", "obs_data", "serial_pmf", "para", "member", "member_loglik",
                 "re_loglik", "n_inf", "n_sus", "with_re", "first_member_col",
                 "block_width", "cov_group", "cov_levels"),
  mcmc = c("table", "serial_pmf", "n_iter", "burnin", "thin", "init_para", "move", "sigma",
           "n_inf", "n_sus", "with_re", "first_member_col", "block_width", "cov_group",
           "cov_levels", "est_serial")
)

# The argument kind of each argument name (what the entry point converts it to).
arg_kind <- c(
  shape = "dscalar", scale = "dscalar",
  para = "nvec", init_para = "nvec", serial_pmf = "nvec", move = "nvec", sigma = "nvec",
  est_serial = "iscalar", n_inf = "iscalar", n_sus = "iscalar", with_re = "iscalar",
  first_member_col = "iscalar", block_width = "iscalar", member = "iscalar",
  n_iter = "iscalar", burnin = "iscalar", thin = "iscalar",
  table = "table", data = "table", obs_data = "table",
  member_loglik = "llmat", re_loglik = "llmat",
  cov_group = "ivec", cov_levels = "ivec"
)

pick1 <- function(x) x[[sample.int(length(x), 1)]]

# ---------------------------------------------------------------------------
# Valid starting points.

serial_pmf_of <- function(shape, scale) {
  diff(stats::pweibull(1:15, shape, scale))
}

gen_layout <- function() {
  n_inf <- sample(0:2, 1)
  n_sus <- sample(0:2, 1)
  list(n_inf = n_inf, n_sus = n_sus, with_re = sample(c(0L, 1L, 1L), 1),
       first_member_col = pick1(c(5L, 5L, 5L, 6L, 8L)),
       block_width = 3L + n_inf + n_sus + pick1(c(0L, 0L, 0L, 1L, 2L)))
}

# Covariate groups: runs of one or two positions code one categorical variable.
gen_groups <- function(n_cov) {
  g <- integer(n_cov)
  id <- 0L
  p <- 1L
  while (p <= n_cov) {
    size <- if (p < n_cov && stats::runif(1) < 0.4) 2L else 1L
    id <- id + 1L
    g[p:(p + size - 1L)] <- id
    p <- p + size
  }
  levels <- as.integer(tabulate(g)[g] + 1L)
  list(cov_group = g, cov_levels = levels)
}

# A household table meeting every invariant. With `missing`, some infected
# contacts' days are -1 (unobserved) and some covariates -99 (missing).
gen_table <- function(lay, H, max_size, missing = FALSE, big = FALSE) {
  n_cov <- lay$n_inf + lay$n_sus
  fmc <- lay$first_member_col
  bw <- lay$block_width
  sizes <- sample.int(max_size, H, replace = TRUE)
  sizes[sample.int(H, 1)] <- max_size
  M <- max_size
  tab <- matrix(0, H, fmc + M * bw)
  if (fmc > 5) tab[, 6:fmc] <- stats::runif(H * (fmc - 5))
  for (r in seq_len(H)) {
    S <- sample(0:3, 1)
    E <- S + sample(1:8, 1)
    m <- sizes[r]
    tab[r, 1:5] <- c(r, m, stats::runif(1), S, E)
    for (k in 0:(m - 1)) {
      e <- fmc + k * bw
      if (k == 0) {
        x <- 1
        t <- S + (stats::runif(1) < 0.3)
      } else if (stats::runif(1) < 0.45) {
        x <- 1
        t <- S + sample.int(E - S, 1)
        if (missing && stats::runif(1) < 0.4) t <- -1
      } else {
        x <- 0
        t <- -1
      }
      b <- if (lay$with_re != 0) stats::rnorm(1, 0, 0.5) else 0
      covs <- stats::rbinom(n_cov, 1, 0.5)
      if (missing) covs[stats::runif(n_cov) < 0.15] <- -99
      tab[r, e + seq_len(3 + n_cov)] <- c(x, t, b, covs)
      if (bw > 3 + n_cov) tab[r, e + seq(4 + n_cov, bw)] <- stats::runif(bw - 3 - n_cov)
    }
  }
  if (big) tab <- tab[rep_len(seq_len(H), 4200), , drop = FALSE]
  tab
}

# Hides what an observer would not have seen: some infected contacts' days and
# some covariates of a complete table.
hide <- function(tab, lay) {
  n_cov <- lay$n_inf + lay$n_sus
  M <- max(tab[, 2])
  for (r in seq_len(nrow(tab))) {
    for (k in 0:(tab[r, 2] - 1)) {
      e <- lay$first_member_col + k * lay$block_width
      if (k >= 1 && tab[r, e + 1] == 1 && stats::runif(1) < 0.5) tab[r, e + 2] <- -1
      if (n_cov > 0) {
        cc <- e + 3 + seq_len(n_cov)
        hit <- stats::runif(n_cov) < 0.2
        tab[r, cc[hit]] <- -99
      }
    }
  }
  tab
}

gen_para <- function(lay, est_serial = FALSE) {
  p <- c(stats::runif(1, 0.2, 1.5), stats::runif(1, 0.002, 0.05), stats::runif(1, 0.05, 0.8),
         stats::runif(1), stats::rnorm(lay$n_inf + lay$n_sus, 0, 0.4))
  if (est_serial) p <- c(p, stats::runif(1, 1, 4), stats::runif(1, 1, 6))
  p
}

layout_args <- function(lay) {
  list(n_inf = lay$n_inf, n_sus = lay$n_sus, with_re = lay$with_re,
       first_member_col = lay$first_member_col, block_width = lay$block_width)
}

# Valid arguments of a routine, as a named list in call order, plus context
# that the mutations use (`ctx`).
base_args <- function(routine, call_loglik) {
  lay <- gen_layout()
  H <- sample(1:8, 1)
  max_size <- sample(1:5, 1)
  big <- routine %in% c("sim_data", "loglik", "all_update", "mcmc") && stats::runif(1) < 0.04
  pmf <- serial_pmf_of(stats::runif(1, 1, 3), stats::runif(1, 1, 5))
  if (stats::runif(1) < 0.1) pmf <- pmf[seq_len(sample(0:20, 1))]
  pmf[is.na(pmf)] <- 0
  ctx <- list(lay = lay, big = big)
  args <- switch(routine,
    serial_density = list(shape = stats::runif(1, 0.3, 5), scale = stats::runif(1, 0.3, 10)),
    prior_loglik = {
      est <- sample(0:1, 1)
      list(para = gen_para(lay, est == 1), est_serial = est)
    },
    sim_data = ,
    loglik = c(list(table = gen_table(lay, H, max_size, big = big), serial_pmf = pmf,
                    para = gen_para(lay)), layout_args(lay)),
    all_update = {
      data <- gen_table(lay, H, max_size, big = big)
      para <- gen_para(lay)
      ll <- call_loglik(data, pmf, para, lay)
      gr <- gen_groups(lay$n_inf + lay$n_sus)
      c(list(data = data, obs_data = hide(data, lay), serial_pmf = pmf, para = para,
             member = sample.int(max_size, 1) - 1L, member_loglik = ll[[1]],
             re_loglik = ll[[2]]),
        layout_args(lay), gr)
    },
    mcmc = {
      est <- sample(c(0L, 0L, 1L), 1)
      para <- gen_para(lay, est == 1)
      P <- length(para)
      gr <- gen_groups(lay$n_inf + lay$n_sus)
      n_iter <- if (big) sample(1:3, 1) else pick1(c(1L, 2L, 3L, 5L, 10L, 20L, 40L))
      thin <- sample(1:3, 1)
      c(list(table = gen_table(lay, H, max_size, missing = TRUE, big = big),
             serial_pmf = pmf, n_iter = n_iter, burnin = sample(0:n_iter, 1), thin = thin,
             init_para = para, move = as.numeric(stats::runif(P) < 0.6),
             sigma = stats::runif(P, 0.001, 0.2)),
        layout_args(lay), gr, list(est_serial = est))
    })
  list(args = args, ctx = ctx)
}

# ---------------------------------------------------------------------------
# Value pools.

bad_type_values <- list(
  character = "1", character_na = NA_character_, list = list(1), null = NULL,
  closure = function() 1, builtin = sum, environment = globalenv(), symbol = as.name("x"),
  expression = expression(1), data_frame = data.frame(a = 1), factor = factor("a"),
  complex = 1 + 2i, raw = as.raw(7), logical = TRUE, logical_na = NA
)

scalar_values <- list(
  NA_integer_, NA_real_, NaN, Inf, -Inf, 0, -1, 1, 2, 2.9, -0.5, 0.5, 1e300, -1e300,
  .Machine$integer.max, -.Machine$integer.max, 2^31, -2^31, 1e10, TRUE, FALSE, 1 + 0i,
  as.raw(255), 5e-324, .Machine$double.xmax, 100L, 1000L, 65536L, 2^30
)

cell_values <- list(NA_real_, NaN, Inf, -Inf, 0, -1, 1, 2, -99, 0.5, -0.5, 1e300, -1e300,
                    1e8, -1e8, 1e8 + 1, 1e6, 1e6 + 1, 2^31, -2^31, 2^53, 5e-324, 1e-300)

# A vector of length n of numbers that break things.
nasty_vector <- function(n) {
  pool <- unlist(cell_values)
  pool[sample.int(length(pool), n, replace = TRUE)]
}

# ---------------------------------------------------------------------------
# Mutations. Each takes (args, ctx, name) and returns list(args, what).

set_arg <- function(args, name, value) {
  args[name] <- list(value)
  args
}

mut_bad_type <- function(args, ctx, name) {
  k <- sample.int(length(bad_type_values), 1)
  list(set_arg(args, name, bad_type_values[[k]]), sprintf("%s <- <%s>", name,
                                                          names(bad_type_values)[k]))
}

mut_scalar_value <- function(args, ctx, name) {
  v <- pick1(scalar_values)
  # A chain of tens of thousands of iterations is valid and merely slow: keep
  # n_iter either small or far too large to allocate.
  if (identical(name, "n_iter") && is.numeric(v) && isTRUE(v > 1000 && v < 2^30)) v <- 1000L
  if (identical(name, "n_iter") && isTRUE(ctx$big) && is.numeric(v) && isTRUE(v > 3 && v < 2^30)) {
    v <- 3L
  }
  list(set_arg(args, name, v), sprintf("%s <- %s", name, deparse1(v)))
}

mut_scalar_length <- function(args, ctx, name) {
  v <- pick1(list(integer(0), numeric(0), c(1, 2), 1:3, rep(1L, 1000), matrix(1, 1, 1),
                  c(a = 1)))
  list(set_arg(args, name, v), sprintf("%s <- length %d", name, length(v)))
}

mut_vector_length <- function(args, ctx, name) {
  x <- args[[name]]
  n <- length(x)
  choice <- sample(1:6, 1)
  v <- switch(choice,
    numeric(0),
    x[seq_len(max(0, n - sample(1:3, 1)))],
    c(x, nasty_vector(sample(1:5, 1))),
    stats::runif(sample(c(1L, 2L, 1000L, 100000L), 1)),
    x[1],
    rep(x, length.out = n + 2000))
  list(set_arg(args, name, v), sprintf("%s <- length %d (was %d)", name, length(v), n))
}

mut_vector_values <- function(args, ctx, name) {
  x <- args[[name]]
  if (length(x) == 0) return(mut_vector_length(args, ctx, name))
  k <- sample(1:2, 1)
  pos <- sample.int(length(x), min(k, length(x)))
  x <- as.numeric(x)
  x[pos] <- nasty_vector(length(pos))
  list(set_arg(args, name, x), sprintf("%s[%s] <- %s", name, paste(pos, collapse = ","),
                                       paste(format(x[pos]), collapse = ",")))
}

mut_vector_storage <- function(args, ctx, name) {
  x <- args[[name]]
  conv <- sample(1:6, 1)
  v <- switch(conv,
    suppressWarnings(as.integer(x)), as.logical(x), as.complex(x),
    as.raw(pmin(pmax(suppressWarnings(as.integer(x)), 0L, na.rm = TRUE), 255L)),
    as.character(x), matrix(x, nrow = 1))
  list(set_arg(args, name, v), sprintf("%s <- storage %s", name, typeof(v)))
}

mut_ivec_values <- function(args, ctx, name) {
  x <- args[[name]]
  v <- switch(sample(1:6, 1),
    x[-length(x)],
    integer(0),
    c(x, 1L, 2L),
    { if (length(x)) x[sample.int(length(x), 1)] <- pick1(list(NA_integer_, -1L, 0L,
                                                                .Machine$integer.max,
                                                                -.Machine$integer.max)); x },
    as.numeric(x) + 0.7,
    { y <- x; if (length(y)) y[] <- pick1(list(0L, -5L, 1000000L, NA_integer_)); y })
  list(set_arg(args, name, v), sprintf("%s <- %s", name, deparse1(v)))
}

# Shape of a matrix argument.
mut_matrix_shape <- function(args, ctx, name) {
  x <- args[[name]]
  choice <- sample(1:11, 1)
  v <- switch(choice,
    x[, seq_len(max(0, ncol(x) - sample(1:4, 1))), drop = FALSE],
    x[seq_len(max(0, nrow(x) - sample(1:3, 1))), , drop = FALSE],
    x[0, , drop = FALSE],
    x[, 0, drop = FALSE],
    matrix(0, 0, 0),
    as.vector(x),
    { y <- x; dim(y) <- c(dim(x), 1L); y },
    t(x),
    x[, seq_len(min(ncol(x), sample(1:6, 1))), drop = FALSE],
    cbind(x, matrix(stats::runif(nrow(x) * 3), nrow(x))),
    rbind(x, x[1, ]))
  list(set_arg(args, name, v), sprintf("%s <- shape %s (was %s)", name,
                                       paste(dim(v), collapse = "x"),
                                       paste(dim(x), collapse = "x")))
}

mut_matrix_storage <- function(args, ctx, name) {
  x <- args[[name]]
  v <- switch(sample(1:6, 1),
    { y <- suppressWarnings(as.integer(x)); dim(y) <- dim(x); y },
    { y <- x != 0; y },
    { y <- as.complex(x); dim(y) <- dim(x); y },
    { y <- as.character(x); dim(y) <- dim(x); y },
    as.data.frame(x),
    { y <- as.list(x); dim(y) <- dim(x); y })
  list(set_arg(args, name, v), sprintf("%s <- storage %s", name, class(v)[1]))
}

# One cell of a household table, chosen by its role.
mut_table_cell <- function(args, ctx, name) {
  x <- args[[name]]
  if (!is.matrix(x) || nrow(x) == 0) return(list(args, "no-op"))
  lay <- ctx$lay
  r <- sample.int(nrow(x), 1)
  m <- x[r, 2]
  M <- max(x[, 2])
  n_cov <- lay$n_inf + lay$n_sus
  role <- pick1(c("size", "size", "start", "end", "indicator", "day", "day", "re", "cov",
                  "free"))
  k <- sample(0:(max(1, M)), 1)  # may be a member past the household's size
  e <- lay$first_member_col + k * lay$block_width
  col <- switch(role,
    size = 2, start = 4, end = 5,
    indicator = e + 1, day = e + 2, re = e + 3,
    cov = if (n_cov > 0) e + 3 + sample.int(n_cov, 1) else e + 3,
    free = pick1(c(1, 3)))
  if (col > ncol(x)) col <- ncol(x)
  special <- switch(role,
    size = list(m + 1, M + 1, M + 5, ncol(x), ncol(x) + 1, 1e9, 1.5, 0.999, m - 0.5),
    start = list(x[r, 5], x[r, 5] + 1, x[r, 5] + 100, -1e8, 1e8, -1e9, x[r, 4] - 1e6 - 1),
    end = list(x[r, 4], x[r, 4] - 1, x[r, 4] + 1e6, x[r, 4] + 1e6 + 1, 1e8, -1e8),
    indicator = list(1, 0, 2, -1, 0.999, 1 + 1e-15),
    day = list(-1, x[r, 4], x[r, 4] - 1, x[r, 5] + 1, x[r, 5] + 100, x[r, 4] + 1e6 + 1, 3.5),
    re = list(700, -700, 1e300),
    cov = list(-99, 1e300, 700, -99.5),
    free = list(NA_real_))
  v <- pick1(c(special, cell_values))
  x[r, col] <- v
  list(set_arg(args, name, x), sprintf("%s[%d, %d] (%s of member %d) <- %s", name, r, col,
                                       role, k, format(v)))
}

# Every cell of one role at once (all sizes NaN, every day -1, ...).
mut_table_column <- function(args, ctx, name) {
  x <- args[[name]]
  if (!is.matrix(x) || nrow(x) == 0) return(list(args, "no-op"))
  col <- pick1(c(2, 2, 4, 5, ctx$lay$first_member_col + 1 + sample(0:2, 1)))
  col <- min(col, ncol(x))
  v <- pick1(cell_values)
  x[, col] <- v
  list(set_arg(args, name, x), sprintf("%s[, %d] <- %s", name, col, format(v)))
}

# Fills a table with random junk in the shape of the layout.
mut_table_junk <- function(args, ctx, name) {
  x <- args[[name]]
  if (!is.matrix(x) || length(x) == 0) return(list(args, "no-op"))
  n <- sample(1:max(1, length(x) %/% 4), 1)
  pos <- sample.int(length(x), n)
  x[pos] <- nasty_vector(n)
  list(set_arg(args, name, x), sprintf("%s: %d random cells junk", name, n))
}

# Layout integers that pass their own checks but disagree with the table, or
# extreme ones whose sums approach the int range.
mut_layout_combo <- function(args, ctx, name) {
  big <- .Machine$integer.max
  combos <- list(
    list(n_inf = 2^30, n_sus = 2^30 - 4, block_width = big),
    list(n_inf = big, n_sus = big, block_width = big),
    list(n_inf = 0L, n_sus = 0L, block_width = big),
    list(first_member_col = big),
    list(first_member_col = big - 2L, block_width = 3L, n_inf = 0L, n_sus = 0L),
    list(block_width = args$block_width + 7L),
    list(first_member_col = args$first_member_col + 30L),
    list(n_inf = args$n_inf + 1L, block_width = args$block_width + 1L),
    list(n_sus = args$n_sus + 2L, block_width = args$block_width + 2L),
    list(n_inf = 0L, n_sus = 0L, block_width = 3L),
    list(with_re = pick1(list(2L, -1L, NA_integer_, big)))
  )
  cmb <- pick1(combos)
  for (nm in names(cmb)) args[nm] <- list(cmb[[nm]])
  list(args, sprintf("layout %s", paste(names(cmb), unlist(cmb), sep = "=", collapse = ",")))
}

mut_member <- function(args, ctx, name) {
  M <- if (is.matrix(args$data) && nrow(args$data)) max(args$data[, 2], na.rm = TRUE) else 1
  v <- pick1(list(M, M - 1, M + 1, M + 100, 100000L, .Machine$integer.max, -1L, NA_integer_,
                  0L, -.Machine$integer.max))
  list(set_arg(args, "member", v), sprintf("member <- %s (largest household %s)", format(v),
                                           format(M)))
}

mut_obs_mismatch <- function(args, ctx, name) {
  d <- args$data
  lay <- ctx$lay
  v <- switch(sample(1:7, 1),
    d[-1, , drop = FALSE],
    d[, -ncol(d), drop = FALSE],
    d[rev(seq_len(nrow(d))), , drop = FALSE],
    { o <- d; o[] <- -99; o },
    { o <- d; o[] <- -1; o },
    gen_table(lay, nrow(d), sample(1:6, 1), missing = TRUE),
    cbind(d, d))
  list(set_arg(args, "obs_data", v), sprintf("obs_data mismatched %s (data %s)",
                                             paste(dim(v), collapse = "x"),
                                             paste(dim(d), collapse = "x")))
}

mut_ll_mismatch <- function(args, ctx, name) {
  nm <- pick1(c("member_loglik", "re_loglik"))
  x <- args[[nm]]
  v <- switch(sample(1:6, 1),
    x[, -ncol(x), drop = FALSE],
    x[, 0, drop = FALSE],
    x[-1, , drop = FALSE],
    { y <- x; y[] <- NA; y },
    { y <- x; y[] <- pick1(list(Inf, -Inf, 1e308)); y },
    cbind(x, x))
  list(set_arg(args, nm, v), sprintf("%s <- %s", nm, paste(dim(v), collapse = "x")))
}

mut_mcmc_control <- function(args, ctx, name) {
  n <- args$n_iter
  big <- .Machine$integer.max
  combos <- list(
    list(thin = 0L), list(thin = -1L), list(thin = big), list(burnin = n + 1L),
    list(burnin = n), list(burnin = -1L), list(burnin = big), list(n_iter = 0L),
    list(n_iter = -5L), list(n_iter = big), list(n_iter = big, burnin = 0L, thin = 1L),
    list(n_iter = big, burnin = big, thin = 1L), list(n_iter = 2^31), list(n_iter = 1L, burnin = 0L),
    list(n_iter = 520L, burnin = 0L, thin = 1L),
    list(n_iter = 30L, burnin = 7L, thin = 3L), list(n_iter = 30L, burnin = 0L, thin = 1L),
    list(est_serial = 1L), list(est_serial = 0L), list(est_serial = NA_integer_),
    list(est_serial = 1L, init_para = args$init_para[1:5]),
    list(move = rep(1, length(args$init_para)), sigma = rep(0, length(args$init_para))),
    list(sigma = rep(Inf, length(args$init_para))),
    list(sigma = rep(-1, length(args$init_para)), move = rep(1, length(args$init_para))),
    list(move = rep(NaN, length(args$init_para))),
    list(init_para = rep(NaN, length(args$init_para))),
    list(init_para = c(-1, -1, -1, -1, rep(0, length(args$init_para) - 4)))
  )
  if (isTRUE(ctx$big)) {
    # Long chains on 4200 households are valid and merely slow.
    combos <- Filter(function(cmb) is.null(cmb$n_iter) || cmb$n_iter <= 3 ||
                       cmb$n_iter >= 2^31 - 1, combos)
  }
  cmb <- pick1(combos)
  for (nm in names(cmb)) args[nm] <- list(cmb[[nm]])
  list(args, sprintf("control %s", paste(names(cmb),
                                           vapply(cmb, function(v) paste(format(v), collapse = ","),
                                                  ""), sep = "=", collapse = " ")))
}

generic_mutations <- list(
  dscalar = list(mut_bad_type, mut_scalar_value, mut_scalar_value, mut_scalar_length),
  iscalar = list(mut_bad_type, mut_scalar_value, mut_scalar_value, mut_scalar_length),
  nvec = list(mut_bad_type, mut_vector_length, mut_vector_values, mut_vector_values,
              mut_vector_storage),
  ivec = list(mut_bad_type, mut_ivec_values, mut_ivec_values, mut_vector_storage),
  table = list(mut_bad_type, mut_matrix_shape, mut_matrix_shape, mut_matrix_storage,
               mut_table_cell, mut_table_cell, mut_table_cell, mut_table_cell,
               mut_table_cell, mut_table_cell, mut_table_cell, mut_table_cell,
               mut_table_column, mut_table_junk),
  llmat = list(mut_bad_type, mut_matrix_shape, mut_matrix_storage, mut_table_junk)
)

# One mutation for a routine: a generic one on a random argument, or one of
# the routine's own cross-argument mutations.
mutate <- function(routine, args, ctx) {
  specials <- switch(routine,
    sim_data = , loglik = list(mut_layout_combo),
    all_update = list(mut_layout_combo, mut_member, mut_member, mut_obs_mismatch,
                      mut_obs_mismatch, mut_ll_mismatch),
    mcmc = list(mut_layout_combo, mut_mcmc_control, mut_mcmc_control, mut_mcmc_control),
    list())
  u <- stats::runif(1)
  tables <- intersect(names(args), c("table", "data", "obs_data"))
  # A third of the mutations break one cell of the household table (size,
  # days, indicator, covariates): the inputs the model reads most deeply.
  if (length(tables) && u < 0.35) {
    return(mut_table_cell(args, ctx, pick1(tables)))
  }
  if (length(specials) && u < 0.55) {
    return(pick1(specials)(args, ctx, NA))
  }
  # Table-like arguments are picked more often: they are the deepest inputs.
  nms <- names(args)
  w <- ifelse(arg_kind[nms] == "table", 6, 1)
  name <- nms[sample.int(length(nms), 1, prob = w)]
  pick1(generic_mutations[[arg_kind[[name]]]])(args, ctx, name)
}

# The case of call i: routine, arguments and a description.
fuzz_case <- function(i, seed, call_loglik) {
  set.seed((seed * 100003 + i * 7919) %% 2147483647)
  routine <- routine_names[(i - 1) %% length(routine_names) + 1]
  b <- base_args(routine, call_loglik)
  args <- b$args
  u <- stats::runif(1)
  n_mut <- if (u < 0.08) 0 else if (u < 0.6) 1 else 2
  what <- character(0)
  for (k in seq_len(n_mut)) {
    res <- mutate(routine, args, b$ctx)
    args <- res[[1]]
    what <- c(what, res[[2]])
  }
  if (b$ctx$big) what <- c("4200 rows", what)
  stopifnot(identical(names(args), routine_args[[routine]]))
  list(routine = routine, args = args,
       what = if (length(what)) paste(what, collapse = "; ") else "valid")
}
