# The predictive check's section of named infectors: the share of the linked
# secondary cases whose named infector is a household member, against its
# posterior predictive.

# For the `n_draws` draws of predictive_check() (the same spread over the
# kept draws): the household's share among the sources of the simulated
# secondary cases, each source drawn from its share of the contact's hazard
# (draw_infectors()), over as many of them as the data have links (a random
# subset, so that the predictive spread is that of the observed share). The
# observed share counts every link alike, whatever its probability. NULL
# without links, or for a fit whose community hazard follows the calendar or
# has exposure covariates (the draws' sources are not drawn there yet).
link_section <- function(fit, n_draws) {
  data <- fit$data
  la <- link_args(data)
  if (is.null(la) || calendar_active(fit$settings$calendar)) return(NULL)
  n <- length(la$link_member)
  par <- pooled_draws(fit)
  chain_of <- attr(par, "chain")
  pick <- unique(round(seq(1, nrow(par), length.out = n_draws)))
  lay <- layout_of(data)
  first <- first_contact(data)
  simulated <- vapply(pick, function(i) {
    m <- draw_model(fit, par[i, , drop = FALSE])
    x <- data
    x$table <- simulate_table(fit$chains[[chain_of[i]]]$final_table, lay, m$pmf, m$para,
                              m$with_re, NULL, NULL, not_at_risk_of(data),
                              first_contact_arg(data))
    info <- member_info(x)
    x$table[, col_infected] <- tabulate(info$row[info$infected == 1], nbins = nrow(x$table))
    src <- draw_infectors(x, m$para, m$pmf, m$with_re)$infectors$source
    src <- src[!is.na(src)]
    if (length(src) == 0) return(NaN)
    if (length(src) > n) src <- src[sort(sample.int(length(src), n))]
    mean(src >= 0)
  }, numeric(1))
  ok <- simulated[is.finite(simulated)]
  q <- if (length(ok)) stats::quantile(ok, c(0.025, 0.975), names = FALSE) else c(NaN, NaN)
  list(table = data.frame(links = n, observed = mean(la$link_source >= 0), mean = mean(ok),
                          `2.5%` = q[1], `97.5%` = q[2], check.names = FALSE),
       simulated = simulated)
}

# print() of the section.
print_link_section <- function(links, digits) {
  if (is.null(links)) return(invisible())
  t <- links$table
  cat(sprintf(paste0("\nSecondary cases whose named infector is a household member (of %d links):",
                     " observed %s, predicted %s (95%%: %s to %s)%s\n"),
              t$links, format(round(t$observed, digits)), format(round(t$mean, digits)),
              format(round(t$`2.5%`, digits)), format(round(t$`97.5%`, digits)),
              if (isTRUE(t$observed < t$`2.5%` | t$observed > t$`97.5%`)) " *" else ""))
}
