# Households found through a case on a historical line list: the measles
# outbreak of a village in 1861 (`measles_hagelloch_1861` of the data
# package `outbreaks`, 188 cases in 69 families). Every family of the list
# has a case; fitted with the first cases modelled (found_by_case = TRUE),
# infection = prodrome - 10 days, a common follow-up over the outbreak and a
# weekly community hazard, the curve's highest week should lie in
# 11-24 November 1861 (the two weeks of 50 of the 69 families' first
# infections), with no week without people at risk above it. The script
# also reports, per week, the families still without a case and those whose
# first infection fell in it, and the community's expected infections
# (the hazard times the days at risk).
#   R_LIBS=... Rscript validation/found-by-case-measles.R [out.csv]
if (!requireNamespace("outbreaks", quietly = TRUE)) {
  message("The data package `outbreaks` is not installed: the measles check is skipped.")
  quit(save = "no", status = 0)
}
library(domisim)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else "validation/found-by-case-measles.csv"

cases <- outbreaks::measles_hagelloch_1861
cases$infection <- cases$date_of_prodrome - 10
cases$infected <- 1
cases <- cases[order(cases$family_ID, cases$infection, cases$case_ID), ]
cases$member <- stats::ave(cases$case_ID, cases$family_ID, FUN = seq_along)
# One follow-up for every family: days at risk from Monday 14 October 1861
# (the weeks then run Monday to Sunday) to the last infection plus ten days
# (as from_linelist() ends a line list), so that the last weeks have no one
# at risk.
cases$start <- as.Date("1861-10-13")
cases$end <- max(cases$infection) + 10
first <- tapply(as.numeric(cases$infection), cases$family_ID, min)
in_two_weeks <- sum(first >= as.numeric(as.Date("1861-11-11")) &
                      first <= as.numeric(as.Date("1861-11-24")))
cat(sprintf("%d cases in %d families; %d families had their first infection in 11-24 November\n",
            nrow(cases), length(first), in_two_weeks))

x <- suppressMessages(household_data(cases, family_ID, member = member, infected = infected,
                                     day = infection, start = start, end = end,
                                     cohort = TRUE, found_by_case = TRUE))
fit_of <- function(data) {
  suppressMessages(fit_households(data, serial = si_gamma(mean = 11, sd = 2.5), community = 7,
                                  n_iter = 12000, burnin = 3000, chains = 2, seed = 1861,
                                  quiet = TRUE))
}
fit <- fit_of(x)
print(summary(fit))
cc <- as.data.frame(community_curve(fit))
print(cc)
utils::write.csv(cc, out, row.names = FALSE)

first_day <- as.Date(first, origin = "1970-01-01")
cc$families_without_case <- vapply(cc$date, function(d) sum(first_day >= d), numeric(1))
cc$first_infections <- vapply(cc$date, function(d) sum(first_day >= d & first_day < d + 7),
                              numeric(1))
cc$infections <- vapply(cc$date, function(d) sum(cases$infection >= d & cases$infection < d + 7),
                        numeric(1))
cc$community_infections <- cc$mean * cc$at_risk
print(cc[, c("date", "mean", "lower", "upper", "at_risk", "few_at_risk", "families_without_case",
             "first_infections", "infections", "community_infections")], digits = 3)
utils::write.csv(cc, out, row.names = FALSE)

top <- which.max(cc$mean)
two_weeks <- cc$date >= as.Date("1861-11-11") & cc$date + 6 <= as.Date("1861-11-24")
cat(sprintf("Highest week of the hazard: from %s (posterior mean %.4g, %g days at risk)\n",
            format(cc$date[top]), cc$mean[top], cc$at_risk[top]))
cat(sprintf("Highest week within 11-24 November: %s\n", two_weeks[top]))
cat(sprintf("A week without people at risk above the highest week with people at risk: %s\n",
            any(cc$at_risk == 0 & cc$mean > max(cc$mean[cc$at_risk > 0]))))
cat(sprintf("Highest week of the community's expected infections: from %s (within 11-24 November: %s)\n",
            format(cc$date[which.max(cc$community_infections)]),
            two_weeks[which.max(cc$community_infections)]))
