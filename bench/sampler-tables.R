# Writes the benchmark tables of bench/sampler.R: the 200-household table of
# the NUTS reference (copied by the caller to bench/data/hh_H200.csv) and
# tables of 1,000 and 10,000 households simulated by the package from the
# same truth, their households drawn from the 200 as templates.
#   Rscript bench/sampler-tables.R
library(domisim)
here <- "bench/data"
h200 <- as.matrix(read.csv(file.path(here, "hh_H200.csv"), header = FALSE))
storage.mode(h200) <- "double"
truth <- c(re_sd = 0.5, community = 0.005, household = 0.3, size_exponent = 0.5,
           inf_x1 = 0.2, inf_x2 = -0.1, sus_z1 = 0.3, sus_z2 = 0.1)
for (n in c(1000, 10000)) {
  set.seed(n)
  tmpl <- h200[sample.int(nrow(h200), n, replace = TRUE), , drop = FALSE]
  tmpl[, 1] <- seq_len(n)
  sim <- sim_data(tmpl, serial_density(2, 5), unname(truth), 2L, 2L, 1L, 5L, 7L)[[1]]
  write.table(sim, file.path(here, sprintf("hh_H%d.csv", n)), sep = ",", row.names = FALSE,
              col.names = FALSE)
}
