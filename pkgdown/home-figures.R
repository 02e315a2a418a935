# Makes the example output and the figure of the site's home page
# (pkgdown/index.md, pkgdown/assets/): run from the package's directory with
# domisim and ggplot2 installed, and paste the printed output into index.md.
library(domisim)
hd <- household_data(households, household, member = member, infected = infected,
                     day = day, start = start, end = end,
                     infectivity = ~ age_group, susceptibility = ~ vaccinated)
fit <- fit_households(hd, chains = 2, serial = c(shape = 2, scale = 4), seed = 1, quiet = TRUE)
print(fit)
print(attack_rates(fit, sizes = 2:4, follow_up = 30))
figure <- ggplot2::autoplot(attack_rate_by_size(fit)) + ggplot2::theme_minimal(base_size = 13) +
  ggplot2::theme(legend.position = "top")
ggplot2::ggsave(file.path("pkgdown", "assets", "attack-rates.png"), figure, width = 7, height = 4.2,
                dpi = 110, bg = "white")
