# Makes the example data set `households` (data/households.rda) with the
# package's own simulator. Run from the package root with domisim installed:
#   Rscript data-raw/make_households.R
library(domisim)

# The truth the data were simulated under (documented in R/datasets.R).
truth <- c(
  re_sd = 0,                   # no individual random effects
  community = 0.002,           # daily hazard of infection from the community
  household = 0.35,            # household transmission rate
  size_exponent = 0.5,         # transmission divided by (size - 1)^0.5
  inf_age_groupchild = 0.5,    # children are exp(0.5) = 1.65 times as infectious
  sus_vaccinatedyes = -1       # the vaccinated are exp(-1) = 0.37 times as susceptible
)
serial <- c(shape = 2, scale = 4)  # Weibull serial interval (days)

set.seed(20240401)
design <- design_households(
  300,
  size_probs = c("2" = 0.30, "3" = 0.25, "4" = 0.20, "5" = 0.15, "6" = 0.10),
  follow_up = 30,
  infectivity = list(age_group = c(adult = 0.6, child = 0.4)),
  susceptibility = list(vaccinated = c(no = 0.6, yes = 0.4))
)
sim <- simulate(design, seed = 7, params = truth, serial = serial)
households <- as.data.frame(sim)

# What a study misses: the infection day of about 15% of the infected
# contacts, and a few covariate values.
contact_cases <- which(households$member > 1 & households$infected == 1)
hide_day <- contact_cases[stats::runif(length(contact_cases)) < 0.15]
households$day[hide_day] <- NA
households$age_group[sample(nrow(households), 12)] <- NA
households$vaccinated[sample(nrow(households), 12)] <- NA

households <- households[, c("household", "member", "infected", "day", "start", "end",
                             "age_group", "vaccinated")]
rownames(households) <- NULL
save(households, file = file.path("data", "households.rda"), compress = "xz")
