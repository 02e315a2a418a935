# sources(by = "household") groups the records in one pass, with the same
# numbers as a scan per household; sources() and imputed() print their
# probabilities with a few significant digits and keep them in full.

# A fit object whose sources record is made up: `H` households, each infected
# contact with a community row and a row per other infected member, the
# households' records in a shuffled order (as a chain may lay them out).
synthetic_sources_fit <- function(H, seed = 1) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  size <- sample(2:5, H, replace = TRUE)
  n_contacts <- vapply(size, function(m) sample.int(m, 1) - 1L, integer(1))
  rows <- rep(seq_len(H), n_contacts)
  rows <- rows[order(sample.int(length(rows)))]
  rec <- list(household = integer(0), contact = integer(0), from = integer(0),
              probability = numeric(0))
  parts <- lapply(seq_along(rows), function(i) {
    r <- rows[i]
    from <- c(0L, seq_len(sample.int(size[r] - 1L, 1)))
    p <- stats::runif(length(from))
    list(household = rep(r, length(from)), contact = rep(2L, length(from)), from = from,
         probability = p / sum(p))
  })
  for (nm in names(rec)) rec[[nm]] <- unlist(lapply(parts, `[[`, nm))
  tab <- matrix(0, H, 5)
  tab[, 2] <- size
  structure(list(
    chains = list(list(draws = matrix(0, 3, 1), sources = rec)),
    data = list(table = tab, households = data.frame(household = sprintf("id%d", seq_len(H))))
  ), class = "domisim_fit")
}

test_that("sources by household equals a scan of each household", {
  fit <- synthetic_sources_fit(3000)
  got <- sources(fit, by = "household")
  # The records as sources() reads them: pooled over the chains (n * p / n).
  rec <- domisim:::pooled_record(fit, "sources", "sources()")
  community <- rec$probability[rec$from == 0L]
  row <- rec$household[rec$from == 0L]
  rows <- unique(row)
  from_community <- vapply(rows, function(r) sum(community[row == r]), numeric(1))
  n_inf <- vapply(rows, function(r) sum(row == r), numeric(1))
  expect_identical(as.data.frame(got), data.frame(
    household = sprintf("id%d", rows), size = as.integer(fit$data$table[rows, 2]),
    infected_contacts = as.integer(n_inf), from_household = n_inf - from_community,
    from_community = from_community, share_household = (n_inf - from_community) / n_inf,
    stringsAsFactors = FALSE))
})

test_that("sources() and imputed() print 3 significant digits and keep full values", {
  hd <- household_data(households, household, member = member, infected = infected,
                       day = day, start = start, end = end, susceptibility = ~ vaccinated)
  fit <- fit_households(hd, n_iter = 40, burnin = 10, serial = c(shape = 2, scale = 4),
                        seed = 1, quiet = TRUE)
  tables <- list(sources(fit), sources(fit, by = "household"), imputed(fit, "days"),
                 imputed(fit, "levels"))
  for (x in tables) {
    plain <- as.data.frame(x)
    expect_identical(class(plain), "data.frame")
    expect_identical(unclass(plain), unclass(x))
    # Each probability (or expected number) is shown rounded on its own; the
    # other columns as a data frame shows them.
    cols <- intersect(c("probability", "from_household", "from_community", "share_household"),
                      names(x))
    for (digits in c(3, 5)) {
      shown <- if (digits == 3) utils::capture.output(print(x, n = Inf))
               else utils::capture.output(print(x, digits = digits, n = Inf))
      expected <- plain
      for (col in cols) expected[[col]] <- as.character(signif(plain[[col]], digits))
      expect_identical(shown, utils::capture.output(print(expected)))
    }
    # No value shows more than 3 significant digits by default.
    shown <- utils::capture.output(print(x[, cols, drop = FALSE], n = Inf))[-1]
    values <- unlist(strsplit(trimws(sub("^[0-9]+ +", "", shown)), " +"))
    digits_shown <- nchar(gsub("^0\\.0*|\\.|e.*$", "", values))
    expect_true(all(digits_shown <= 3), info = paste(values[digits_shown > 3], collapse = " "))
  }
  expect_error(print(sources(fit), digits = 0), "`digits` must be a whole number from 1 to 15")
  # Subsets keep the class and print the same way.
  expect_s3_class(head(sources(fit)), "domisim_sources")
  expect_s3_class(imputed(fit), "domisim_imputed")
})
