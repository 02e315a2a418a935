# The contact log-likelihood of every household of a complete table (no
# covariates, no random effects) by the daily form of the model, day by day
# in R: `daily(d)` the community hazard of calendar day d (by default the
# constant para[2]), `e` the exposure factor of each member (one row per
# household; by default 1), and `extra` the members never at risk that the
# size m of the size power counts besides the listed ones (per household).
# `first_contact` (per household) is the first member position at risk: 1
# behind an index case, 0 in a cohort household (every member at risk).
direct_loglik <- function(table, pmf, para, daily = function(d) para[2], e = NULL,
                          extra = rep(0, nrow(table)), first_contact = rep(1, nrow(table))) {
  L <- length(pmf)
  vapply(seq_len(nrow(table)), function(r) {
    m <- table[r, 2]
    S <- table[r, 4]
    E <- table[r, 5]
    x <- table[r, 6 + 3 * (0:(m - 1))]
    t <- table[r, 7 + 3 * (0:(m - 1))]
    infected <- x == 1
    size <- m + extra[r]
    hazard <- function(i, d) {
      total <- (if (is.null(e)) 1 else e[r, i]) * daily(d)
      for (k in setdiff(which(infected), i)) {
        w <- d - t[k]
        if (w >= 1 && w <= L) total <- total + para[3] * pmf[w] / (size - 1)^para[4]
      }
      total
    }
    ll <- 0
    for (i in seq_len(m)[seq_len(m) > first_contact[r]]) {
      last <- if (infected[i]) t[i] - 1 else E
      for (d in seq_len(max(0, last - S)) + S) ll <- ll - hazard(i, d)
      if (infected[i]) ll <- ll + log(1 - exp(-hazard(i, t[i])))
    }
    ll
  }, numeric(1))
}
