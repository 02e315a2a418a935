# The one shape of a chain that both samplers return, the methods that read
# the sampler's diagnostics and records from it, and fits saved in the shape
# of earlier versions.

chain_dat <- test_households(n = 20, seed = 4, p_day_missing = 0.3, p_cov_missing = 0.1)
chain_fits <- list(
  blocked = blocked_fit(chain_dat, n_iter = 40, chains = 2, seed = 3),
  blocked_re = blocked_fit(chain_dat, n_iter = 40, random_effects = TRUE,
                           save_random_effects = TRUE, seed = 4),
  classic = quick_fit(chain_dat, n_iter = 40, chains = 2, seed = 5),
  classic_re = quick_fit(chain_dat, n_iter = 40, random_effects = TRUE, seed = 6)
)
contract <- c("draws", "iterations", "init", "seed", "elapsed", "loglik", "final_table",
              "diagnostics")
# With missing levels (chain_dat has some) the blocked chains keep their shares' draws.
blocked_records <- c("waic", "log_lik", "sources", "imputed_days", "imputed_levels",
                     "level_shares")

test_that("both samplers' chains have the same fields, and only the records they keep", {
  records <- list(blocked = blocked_records,
                  blocked_re = c("random_effects", blocked_records),
                  classic = character(0), classic_re = "random_effects")
  diagnostics <- list(blocked = c("acceptance", "sigma_start", "moves", "adaptation", "block"),
                      classic = c("acceptance", "sigma_start", "sigma", "aug_acceptance"))
  for (nm in names(chain_fits)) {
    fit <- chain_fits[[nm]]
    for (ch in fit$chains) {
      expect_identical(names(ch), c(contract, records[[nm]]), label = nm)
      expect_false(any(vapply(ch[names(ch) != "seed"], is.null, logical(1))), label = nm)
      expect_identical(names(ch$diagnostics), diagnostics[[sub("_re$", "", nm)]], label = nm)
      expect_identical(names(ch$diagnostics$acceptance), fit$parameters, label = nm)
      expect_identical(names(ch$diagnostics$sigma_start), fit$parameters, label = nm)
      expect_identical(dimnames(ch$loglik)[[2]], c("total", "contacts", "random_effects"))
      # The trace: the initial state and the kept draws, without row names.
      expect_null(rownames(ch$loglik))
      expect_identical(nrow(ch$loglik), length(ch$iterations) + 1L)
    }
  }
  # A fixed parameter did not move: its acceptance rate is 0 in either sampler.
  expect_true(all(vapply(chain_fits, function(f) f$chains[[1]]$diagnostics$acceptance[["re_sd"]],
                         numeric(1))[c("blocked", "classic")] == 0))
})

test_that("summary and print show the sampler's diagnostics from the chains' table", {
  for (nm in c("blocked", "classic")) {
    fit <- chain_fits[[nm]]
    pars <- fit$parameters[fit$moved]
    # Recognisable values in the table: the summary and its print must show them.
    for (k in 1:2) {
      fit$chains[[k]]$diagnostics$acceptance[pars] <- k / 10 + seq_along(pars) / 1000
    }
    s <- summary(fit)
    expect_identical(s$acceptance["household", ],
                     c(chain_1 = 0.1, chain_2 = 0.2) + which(pars == "household") / 1000)
    out <- capture.output(print(s))
    if (nm == "classic") {
      fit$chains[[2]]$diagnostics$sigma[["household"]] <- 0.0123
      s <- summary(fit)
      expect_identical(s$sigma["household", "chain_2"], 0.0123)
      expect_null(s$moves)
      expect_identical(dim(s$aug_acceptance), c(as.integer(max(chain_dat$table[, 2])), 2L))
      out <- capture.output(print(s))
      expect_match(out, "acceptance rate and final proposal sd", all = FALSE)
      expect_match(out, "^household +0\\.10[0-9]* +0\\.20[0-9]* +[0-9.]+ +0\\.0123$", all = FALSE)
      expect_match(out, "Augmentation acceptance rate after burn-in", all = FALSE)
    } else {
      fit$chains[[1]]$diagnostics$moves[["block"]] <- 0.321
      s <- summary(fit)
      expect_identical(s$moves["block", "chain_1"], 0.321)
      # No random effects: the fit made no random-effect move and shows no row for it.
      expect_false("random_effects" %in% rownames(s$moves))
      expect_null(s$sigma)
      expect_null(s$aug_acceptance)
      out <- capture.output(print(s))
      expect_match(out, "^block +0\\.321 ", all = FALSE)
      expect_false(any(grepl("final proposal sd|Augmentation", out)))
    }
  }
})

test_that("what a fit lacks is found from its chains' records, with the same messages", {
  fit <- chain_fits$blocked
  fit$chains[[2]]$waic <- NULL
  fit$chains[[2]]$sources <- NULL
  expect_error(waic(fit), paste0(
    "WAIC needs the per-household log-likelihoods that the blocked sampler records; ",
    "this fit used the classic sampler."), fixed = TRUE)
  expect_error(sources(fit), paste0(
    "sources() needs a fit by the blocked sampler, which records it while sampling; ",
    "this fit used the classic sampler."), fixed = TRUE)
  expect_match(capture.output(print(fit)),
               "WAIC:            not available with the classic sampler", all = FALSE, fixed = TRUE)
  expect_null(summary(fit)$waic)
  # The records it still has keep working.
  expect_s3_class(imputed(fit), "data.frame")
  expect_error(imputed(chain_fits$classic), "imputed() needs a fit by the blocked sampler",
               fixed = TRUE)
})

# Fits saved by the package before chains had one shape: a blocked fit (two
# chains, random effects saved) and a classic fit (random effects) of
# test_households(n = 12, seed = 3, p_day_missing = 0.3, p_cov_missing = 0.1),
# 30 iterations with 10 of burn-in, seeds 5 and 6, with what print(),
# print(summary()), print(waic()), sources() and imputed() gave then.
old <- readRDS(test_path("fixtures", "old-fits.rds"))
# Their prints then, with the line that the header has since given under the
# serial interval's (the days used and the mass left out; both fits use the
# Weibull with shape 2 and scale 4 over 14 days).
# The line is a paragraph of its own under the interval's, wrapped as the
# header wraps its fields.
old$shown <- lapply(old$shown, function(shown) {
  used <- paste0(strrep(" ", 17), strwrap(paste0(
    "used on days 1 to 14 (whole days): mean 3.24 days, 6.1% of its ",
    "mass below day 1 and less than 0.1% beyond day 14 left out"), width = getOption("width") - 17))
  for (what in c("print", "summary")) {
    at <- grep("^Random effects: ", shown[[what]])
    shown[[what]] <- append(shown[[what]], used, after = at - 1)
  }
  shown
})

test_that("fits saved in the earlier shape print and summarise as they did", {
  for (nm in names(old$fits)) {
    fit <- old$fits[[nm]]
    then <- old$shown[[nm]]
    expect_true("acceptance" %in% names(fit$chains[[1]]))
    expect_identical(capture.output(res <- print(fit)), then$print, label = nm)
    expect_identical(res, fit)
    expect_identical(capture.output(print(summary(fit))), then$summary, label = nm)
    shown <- function(e) tryCatch(e, error = function(e) paste("error:", conditionMessage(e)))
    expect_identical(shown(capture.output(print(waic(fit)))), then$waic, label = nm)
    # sources() no longer lists the members of probability 0 (no possible source).
    then_sources <- then$sources
    if (is.data.frame(then_sources)) {
      then_sources <- then_sources[then_sources$source == "community" |
                                     then_sources$probability > 0, , drop = FALSE]
      row.names(then_sources) <- NULL
    }
    expect_identical(shown(as.data.frame(sources(fit))), then_sources, label = nm)
    expect_identical(shown(as.data.frame(imputed(fit))), then$imputed, label = nm)
    pdf(NULL)
    expect_identical(plot(fit), fit)
    dev.off()
    expect_s3_class(predictive_check(fit, n_draws = 5, seed = 1), "domisim_ppc")
    expect_identical(coef(fit), colMeans(do.call(rbind, lapply(fit$chains, function(ch) {
      ch$draws[, names(coef(fit))]
    }))))
  }
  # A classic fit from before the sampler, the prior and the serial interval's
  # days were settings: the defaults of that time are filled in.
  fit <- old$fits$classic
  fit$settings[c("sampler", "prior", "serial_days", "serial_beyond")] <- NULL
  expect_identical(capture.output(print(fit)), old$shown$classic$print)
  expect_identical(capture.output(print(summary(fit))), old$shown$classic$summary)
  # Its prior is the fixed one: a posterior flat up to size_exponent's bound 1
  # is flagged, with the classic sampler's remedy.
  fit$chains[[1]]$draws[, "size_exponent"] <- seq(0.6, 1, length.out = 20)
  expect_match(summary(fit)$notes, paste(
    "size_exponent piles up against the upper bound 1 of its prior.*",
    "The classic sampler takes the default priors only"), all = FALSE)
})

test_that("a fit in the earlier shape is converted to the chains' one shape", {
  for (nm in names(old$fits)) {
    fit <- domisim:::check_domisim_fit(old$fits[[nm]])
    fresh <- chain_fits[[paste0(nm, "_re")]]
    for (k in seq_along(fit$chains)) {
      # Earlier versions did not keep the households' log-likelihoods, nor
      # the draws of the level shares.
      expect_identical(names(fit$chains[[k]]),
                       setdiff(names(fresh$chains[[1]]), c("log_lik", "level_shares")),
                       label = nm)
      expect_identical(names(fit$chains[[k]]$diagnostics), names(fresh$chains[[1]]$diagnostics),
                       label = nm)
      expect_identical(fit$chains[[k]]$draws, old$fits[[nm]]$chains[[k]]$draws)
    }
    # Converting a converted fit changes nothing.
    expect_identical(domisim:::check_domisim_fit(fit), fit)
  }
})

test_that("the log-likelihood trace keeps the initial state and the kept draws only", {
  # Nothing to impute and no random effects: the contact log-likelihood of a
  # draw follows from its parameters alone.
  dat <- test_households(n = 20, seed = 6)
  pmf <- serial_density(2, 4)
  fits <- list(blocked = blocked_fit(dat, n_iter = 3000, burnin = 1000, thin = 100),
               classic = quick_fit(dat, n_iter = 300, burnin = 100, thin = 10, seed = 2,
                                   serial = c(shape = 2, scale = 4)))
  for (nm in names(fits)) {
    ch <- fits[[nm]]$chains[[1]]
    ll <- ch$loglik
    expect_true(is.double(ll) && is.matrix(ll), label = nm)
    expect_identical(dimnames(ll), list(NULL, c("total", "contacts", "random_effects")),
                     label = nm)
    expect_identical(nrow(ll), length(ch$iterations) + 1L, label = nm)
    expect_true(is.integer(ch$iterations), label = nm)
    direct <- apply(rbind(ch$init, ch$draws), 1, function(p) {
      sum(loglik(dat$table, pmf, unname(p[1:8]), 1L, 3L, 0L, 5L, 7L)[[1]])
    })
    expect_equal(unname(ll[, "contacts"]), unname(direct), tolerance = 1e-9, label = nm)
    expect_equal(unname(ll[, "total"]), unname(ll[, "contacts"] + ll[, "random_effects"]),
                 tolerance = 1e-12, label = nm)
  }
  # 21 rows of three numbers (about 1.2 KB with the column names), not 3001
  # rows with a row name each (about 250 KB).
  expect_lt(as.numeric(object.size(fits$blocked$chains[[1]]$loglik)), 2000)
})

test_that("a trace of every iteration or of the kept draws gives the same compact trace", {
  full <- matrix(as.double(1:33), 11, 3,
                 dimnames = list(0:10, c("total", "contacts", "random_effects")))
  kept <- c(4L, 7L, 10L)
  short <- domisim:::compact_trace(full, kept)
  expect_identical(short, unname(full)[c(1, 5, 8, 11), ] |>
                     `colnames<-`(c("total", "contacts", "random_effects")))
  expect_identical(domisim:::compact_trace(short, kept), short)
  expect_identical(domisim:::compact_trace(unname(full[c(1, 5, 8, 11), ]), kept), short)
  # Every iteration kept: the trace is already compact.
  expect_identical(domisim:::compact_trace(full, 1:10), `rownames<-`(full, NULL))
  expect_error(domisim:::compact_trace(full[1:6, ], kept), "internal error")
  # A fit saved with the trace of every iteration is read with its kept rows.
  for (nm in names(old$fits)) {
    saved <- old$fits[[nm]]
    fit <- domisim:::check_domisim_fit(saved)
    for (k in seq_along(fit$chains)) {
      expect_identical(fit$chains[[k]]$loglik,
                       unname(saved$chains[[k]]$loglik)[c(1, saved$chains[[k]]$iterations + 1), ] |>
                         `colnames<-`(c("total", "contacts", "random_effects")), label = nm)
    }
  }
})
