# Shared by validation/run.R and validation/blocked.R: where the results go,
# the report helpers and the household tables the checks simulate on. Needs
# `partial` (a partial run writes elsewhere) and `tag` (the log prefix).
out_dir <- Sys.getenv("DOMISIM_VALIDATE_OUT",
                      if (partial) file.path(dirname(tempdir()), "domisim-validate-partial")
                      else "validation")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
t_all <- Sys.time()
readme <- character(0)
md <- function(...) readme <<- c(readme, paste0(...))
verdicts <- c()
verdict <- function(name, ok) {
  verdicts[name] <<- ok
  cat(sprintf("[%s] %s: %s\n", tag, name, if (ok) "PASS" else "FAIL"))
}
say <- function(...) cat(sprintf("[%s]", tag), sprintf(...), "\n")
png_file <- function(name, width = 1000, height = 420) {
  grDevices::png(file.path(out_dir, name), width = width, height = height, type = "cairo",
                 res = 100)
}
fmt <- function(x, d = 4) formatC(x, digits = d, format = "g")
elapsed <- function(t) as.numeric(difftime(Sys.time(), t, units = "secs"))
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}


# A household table with S = 0, E = `end`, the index case infected on day 0,
# contacts not yet infected (-1), random effects 0 and 0/1 covariates drawn
# with probability 1/2. Simulation (sim_data) fills in the contacts.
template_table <- function(H, sizes, end, n_inf = 0, n_sus = 0, fmc = 5) {
  n_cov <- n_inf + n_sus
  bw <- 3 + n_cov
  M <- max(sizes)
  m <- if (length(sizes) == 1) rep(sizes, H) else sample(sizes, H, replace = TRUE)
  tab <- matrix(0, H, fmc + M * bw)
  tab[, 1] <- seq_len(H)
  tab[, 2] <- m
  tab[, 4] <- 0
  tab[, 5] <- end
  for (r in seq_len(H)) {
    for (k in 0:(m[r] - 1)) {
      tab[r, fmc + k * bw + seq_len(bw)] <-
        c(as.numeric(k == 0), if (k == 0) 0 else -1, 0, stats::rbinom(n_cov, 1, 0.5))
    }
  }
  tab
}

# Marks a share of the infected contacts' days as unobserved (-1) and a
# share of the covariates as missing (-99).
hide_data <- function(tab, n_cov, p_day, p_cov, fmc = 5) {
  bw <- 3 + n_cov
  for (r in seq_len(nrow(tab))) {
    for (k in 0:(tab[r, 2] - 1)) {
      e <- fmc + k * bw
      if (k >= 1 && tab[r, e + 1] == 1 && stats::runif(1) < p_day) tab[r, e + 2] <- -1
      if (n_cov > 0) {
        hit <- stats::runif(n_cov) < p_cov
        tab[r, e + 3 + which(hit)] <- -99
      }
    }
  }
  tab
}
