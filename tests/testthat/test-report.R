# report(): the HTML page is rendered, has its sections and figures, and is
# written where the user said and nowhere else; its table of secondary cases
# per index case against direct sums of sources().

rep_data <- test_households(n = 25, p_day_missing = 0.2)
rep_fit <- blocked_fit(rep_data, n_iter = 100, chains = 2)

report_sections <- c("Data", "Diagnostics and notes", "Estimates",
                     "Attack rates by household size", "Household share of secondary cases",
                     "Secondary cases per index case", "Epidemic curve", "Transmission trees",
                     "Community hazard", "Posterior predictive check", "Serial interval")

# Renders a report of `fit` into a new directory; returns the page's text and
# what the directory and the working directory hold afterwards.
render_report <- function(fit, ...) {
  dir <- tempfile("report-test-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  here <- list.files(getwd(), all.files = TRUE, recursive = TRUE)
  file <- file.path(dir, "my report.html")
  out <- report(fit, file, ...)
  list(out = out, file = file, html = paste(readLines(file, warn = FALSE), collapse = "\n"),
       files = list.files(dir, all.files = TRUE, recursive = TRUE, no.. = TRUE),
       here = setdiff(list.files(getwd(), all.files = TRUE, recursive = TRUE), here))
}
headings <- function(html) {
  m <- regmatches(html, gregexpr("<h2>[^<]*</h2>", html))[[1]]
  gsub("</?h2>", "", m)
}

test_that("report() writes one HTML page with every section and its figures, only in `file`", {
  skip_if_not_installed("rmarkdown")
  skip_if_not_installed("ggplot2")
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not available")
  seed_before <- rng_state()
  r <- render_report(rep_fit, title = "Test study")
  expect_identical(rng_state(), seed_before)
  expect_identical(r$out, r$file)
  expect_identical(r$files, "my report.html")
  expect_length(r$here, 0)
  expect_identical(headings(r$html), report_sections)
  # (grepl: a failing expect_match() would print the whole page)
  expect_true(grepl("<title>Test study</title>", r$html, fixed = TRUE))
  expect_false(grepl("mathjax", r$html, ignore.case = TRUE))
  # figures embedded in the page: traces, densities, attack rates, sources,
  # epidemic curve, trees, community hazard, two of the check, serial interval
  expect_gte(length(gregexpr("<img src=\"data:image/png;base64", r$html, fixed = TRUE)[[1]]), 10)
  expect_false(grepl("Not available", r$html))
  by_hh <- sources(rep_fit, by = "household")
  share <- sum(by_hh$from_household) / sum(by_hh$infected_contacts)
  expect_true(grepl(sprintf("inside their\\s+household: %.1f%%", 100 * share), r$html))
  # the estimates table names every estimated parameter
  for (p in rep_fit$parameters[rep_fit$moved]) {
    expect_true(grepl(paste0("<td[^>]*>", p, "</td>"), r$html), label = p)
  }

  # a fit by the classic sampler: the parts that need sources() say why they are missing
  classic <- quick_fit(rep_data, n_iter = 40)
  r <- render_report(classic)
  expect_identical(headings(r$html), report_sections)
  expect_true(grepl("Not available: sources() needs a fit by the blocked sampler", r$html,
                    fixed = TRUE))
})

test_that("report() refuses a file it cannot write, before any work", {
  expect_error(report(rep_fit, file.path(tempfile(), "r.html")), "`file` must be in an existing")
  expect_error(report(rep_fit, NA_character_), "`file` must be the path")
  expect_error(report(rep_fit, c("a.html", "b.html")), "`file` must be the path")
  expect_error(report(rep_fit, tempdir()), "`file` names a directory")
  expect_error(report(rep_fit, tempfile(), title = 1), "`title` must be one string")
  expect_error(report(list(), tempfile()), "`fit`")
})

test_that("secondary cases per index case are the data's means and the index's expected share", {
  out <- domisim:::secondary_per_index(rep_fit)
  src <- as.data.frame(sources(rep_fit))
  tab <- rep_data$table
  bw <- 7
  infected <- vapply(seq_len(nrow(tab)), function(r) {
    k <- seq_len(tab[r, 2] - 1)
    sum(tab[r, 5 + k * bw + 1] == 1)
  }, numeric(1))
  from_index <- vapply(seq_len(nrow(tab)), function(r) {
    sum(src$probability[src$household == paste0("h", r) & src$from %in% 1])
  }, numeric(1))
  sizes <- sort(unique(tab[tab[, 2] >= 2, 2]))
  expect_identical(out$size, c(as.character(sizes), "all"))
  for (i in seq_along(sizes)) {
    keep <- tab[, 2] == sizes[i]
    expect_identical(out$households[i], sum(keep))
    expect_equal(out$secondary_cases[i], mean(infected[keep]))
    expect_equal(out$infected_by_index[i], mean(from_index[keep]))
  }
  all <- nrow(out)
  expect_equal(out$secondary_cases[all], mean(infected[tab[, 2] >= 2]))
  expect_equal(out$infected_by_index[all] * out$households[all], sum(from_index))
})
