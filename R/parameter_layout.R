# The parameter vector's layout: the one place that says which group of the
# model's parameters lies where. Every name list of a model or fit and every
# offset the compiled chain reads (its ParaLayout, src/domisim.h) come from
# parameter_layout().

# The groups of the parameter vector in their order: the four scalars, the
# infectivity and susceptibility coefficients, the exposure coefficients,
# the hazards of the calendar's periods after the first, the random walk's
# sd, the serial interval's two parameters and the incubation period's two.
parameter_groups <- c("re_sd", "community", "household", "size_exponent", "infectivity",
                      "susceptibility", "exposure", "periods", "rw_sd", "serial",
                      "incubation")

# The layout of a model with infectivity and susceptibility covariates named
# `inf` and `sus`, the calendar `calendar` (NULL for the constant hazard: no
# parameters; its exposure coefficients and, with periods, its period
# hazards and random walk's sd otherwise) and the serial interval's
# estimated parameters `serial` (their names; NULL when it is fixed) and the
# incubation period's `incubation` (likewise). A list:
# `names`, every parameter's name in vector order; `offset` and `count`, per
# group (named by parameter_groups), its 0-based offset in the vector and its
# number of parameters (a group of none has the offset where it would
# start).
parameter_layout <- function(inf = character(0), sus = character(0), calendar = NULL,
                             serial = NULL, incubation = NULL) {
  exposure <- calendar$exposure$names
  periods <- identical(calendar$form, "periods")
  members <- list(
    re_sd = "re_sd", community = "community", household = "household",
    size_exponent = "size_exponent",
    infectivity = if (length(inf)) paste0("inf_", inf),
    susceptibility = if (length(sus)) paste0("sus_", sus),
    exposure = if (length(exposure)) paste0("exp_", exposure),
    periods = if (periods) paste0("community_", seq_len(calendar$n_periods - 1) + 1L),
    rw_sd = if (periods) "community_rw_sd",
    serial = serial,
    incubation = incubation
  )
  count <- vapply(members, length, integer(1))
  list(names = as.character(unlist(members, use.names = FALSE)),
       offset = stats::setNames(as.integer(cumsum(count) - count), parameter_groups),
       count = stats::setNames(as.integer(count), parameter_groups))
}

# The layout of a model of `data` (see parameter_layout()).
data_parameter_layout <- function(data, calendar = NULL, serial = NULL, incubation = NULL) {
  cn <- covariate_names(data)
  parameter_layout(cn$inf, cn$sus, calendar, serial, incubation)
}

# The layout's offsets as the compiled chain reads them (its argument
# `para_layout`): a named integer vector, one element per group.
para_layout_arg <- function(layout) layout$offset

# The layout of a fit's parameters: the model's, then the calendar's, then
# the serial interval's and the incubation period's when they are estimated.
fit_parameter_layout <- function(data, settings) {
  serial <- serial_names(settings)
  data_parameter_layout(data, settings$calendar, if (!isFALSE(serial)) serial,
                        incubation_names(settings))
}

# The parameter names of a fit, in vector order.
fit_parameter_names <- function(data, settings) fit_parameter_layout(data, settings)$names
