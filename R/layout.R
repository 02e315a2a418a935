# The household table as the compiled code reads it: its layout integers, its
# markers, and the one place where R works out a member's columns (the R
# side of Layout::block in src/domisim.h).

# Markers of the household table: no or an unobserved infection day, a
# missing covariate value.
unobserved_day <- -1
missing_cov <- -99

# The layout integers of a domisim_data object, as the compiled code takes
# them (with_re is a choice of the fit, not of the data).
layout_of <- function(data) {
  list(n_inf = as.integer(data$n_inf), n_sus = as.integer(data$n_sus),
       first_member_col = as.integer(data$first_member_col),
       block_width = as.integer(data$block_width))
}

# First column of member k's block (k = 0 for the index case), counted from
# 0 as the compiled code counts columns: Layout::block.
member_block <- function(layout, k) layout$first_member_col + k * layout$block_width

# The R column (counted from 1) of one field of member k's block: the
# infection indicator, the infection day, the random effect or covariate j
# (from 1; infectivity covariates first). `layout` is layout_of() or a
# domisim_data object; k may be a vector.
member_col <- function(layout, k, field = c("infected", "day", "random_effect", "covariate"),
                       j = 1L) {
  field <- match_choice(field, "field", c("infected", "day", "random_effect", "covariate"))
  offset <- switch(field, infected = 0L, day = 1L, random_effect = 2L, covariate = 2L + j)
  member_block(layout, k) + offset + 1L
}

# Per person in table order: household row, member position, indicator, day
# and the covariate columns read back from the table.
member_info <- function(x) {
  tab <- x$table
  size <- tab[, 2]
  row <- rep(seq_len(nrow(tab)), size)
  position <- sequence(size) - 1L
  n_cov <- x$n_inf + x$n_sus
  cov <- matrix(0, length(row), n_cov)
  for (j in seq_len(n_cov)) cov[, j] <- tab[cbind(row, member_col(x, position, "covariate", j))]
  list(row = row, position = position,
       infected = tab[cbind(row, member_col(x, position, "infected"))],
       day = tab[cbind(row, member_col(x, position, "day"))], cov = cov)
}

# Contacts (members from each household's first contact on, `first`: 1 after
# the index case, 0 in a cohort household; NULL: 1 each) and how many are
# infected, from a household table.
contact_counts <- function(table, layout, first = NULL) {
  size <- trunc(table[, 2])
  if (is.null(first)) first <- rep(1L, nrow(table))
  M <- if (length(size)) max(size) else 0
  infected <- numeric(nrow(table))
  for (j in seq_len(M)) {
    col <- member_col(layout, j - 1, "infected")
    if (col <= ncol(table)) infected <- infected + (size >= j & j > first & table[, col] %in% 1)
  }
  list(size = size, contacts = pmax(size - first, 0), infected = infected)
}
