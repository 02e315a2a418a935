# The predictive check's data side where the fit imputed infection days
# (unknown, within windows, behind onsets): each imputed day counts by its
# posterior probabilities, so that the data, like the simulations, count
# every infected contact.

# Per calendar class, the expected number of contacts infected in it among
# those whose day the fit imputed (their posterior probabilities summed), so
# that the data's counts, like the simulated ones, count every infection;
# NULL for a fit that imputed no day or recorded none (the classic sampler).
imputed_period_counts <- function(fit, periods) {
  if (!has_record(fit, "imputed_days")) return(NULL)
  rec <- pooled_record(fit, "imputed_days", "predictive_check()")
  day <- as.numeric(rec$day)
  if (length(day) == 0) return(NULL)
  keep <- day >= periods$from[1] & day <= periods$to[nrow(periods)]
  bins <- factor(findInterval(day[keep], periods$from), levels = seq_len(nrow(periods)))
  out <- tapply(rec$probability[keep], bins, sum)
  out[is.na(out)] <- 0
  as.numeric(out)
}

# The imputed days of the contacts of the households entered through their
# index case (`index`, per table row) as lags from the index case's
# infection: list(lag, probability), one element per day an imputed day may
# take; NULL for a fit that imputed no such day or recorded none (the
# classic sampler).
imputed_lags <- function(fit, index) {
  if (!has_record(fit, "imputed_days")) return(NULL)
  rec <- pooled_record(fit, "imputed_days", "predictive_check()")
  keep <- index[rec$household]
  if (!any(keep)) return(NULL)
  tab <- fit$data$table
  index_day <- tab[rec$household[keep], member_col(layout_of(fit$data), 0, "day")]
  list(lag = as.numeric(rec$day[keep]) - index_day, probability = rec$probability[keep])
}

# The shares of the lags in each class and their mean, over the known lags
# `lags` and the imputed ones `imputed` (imputed_lags(), each weighing by
# its probability; NULL: none), as lag_shares() and mean() give them for
# the known lags alone.
weighted_lag_summary <- function(lags, imputed, classes) {
  if (is.null(imputed)) {
    return(list(shares = lag_shares(lags, classes),
                mean = if (length(lags)) mean(lags) else NaN))
  }
  in_class <- findInterval(imputed$lag, classes$from)
  w <- tapply(imputed$probability[in_class > 0],
              factor(in_class[in_class > 0], levels = seq_len(nrow(classes))), sum)
  w[is.na(w)] <- 0
  n <- length(lags) + sum(imputed$probability)
  list(shares = (tabulate(findInterval(lags, classes$from), nbins = nrow(classes)) +
                   as.numeric(w)) / n,
       mean = (sum(lags) + sum(imputed$lag * imputed$probability)) / n)
}
