# The household table as the compiled code reads it: its layout integers, its
# markers, and the one place where R works out a member's columns (the R
# side of Layout::block in src/domisim.h).

# The fixed columns of the household table, counted from 1 as R counts (the
# compiled code names them kColSize, kColStart and kColEnd in src/domisim.h,
# counted from 0): the household's number, its size (members), its infected
# members, and the follow-up's start and end day. Every R reader of the
# header uses these.
col_id <- 1L
col_size <- 2L
col_infected <- 3L
col_start <- 4L
col_end <- 5L

# The member position (from 0) of the first contact of each household: the
# first member whose infection the model explains. 1 when member 0 is the
# household's index case, 0 in a cohort household (every member at risk;
# households$cohort, see R/cohort.R). `x` is a domisim_data object (or a
# list holding its `table`); a bare household table knows no cohort and
# gives 1 per row (the compiled code's first_contact_of(); the compiled
# routines that model cohort households take first_contact_arg()).
first_contact <- function(x) {
  if (is.matrix(x)) return(rep(1L, nrow(x)))
  ifelse(cohort_of(x), 0L, 1L)
}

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

# Per person in table order: household row, member position, whether a
# contact (at or after its household's first contact), indicator, day and
# the covariate columns read back from the table.
member_info <- function(x) {
  tab <- x$table
  size <- tab[, col_size]
  row <- rep(seq_len(nrow(tab)), size)
  position <- sequence(size) - 1L
  n_cov <- x$n_inf + x$n_sus
  cov <- matrix(0, length(row), n_cov)
  for (j in seq_len(n_cov)) cov[, j] <- tab[cbind(row, member_col(x, position, "covariate", j))]
  list(row = row, position = position, contact = position >= first_contact(x)[row],
       infected = tab[cbind(row, member_col(x, position, "infected"))],
       day = tab[cbind(row, member_col(x, position, "day"))], cov = cov)
}

# Contacts (the members from the first contact on, `first` per row: see
# first_contact()) and how many are infected, from a household table.
contact_counts <- function(table, layout, first = first_contact(table)) {
  size <- trunc(table[, col_size])
  M <- if (length(size)) max(size) else 0
  infected <- numeric(nrow(table))
  if (length(first) && M > min(first)) {
    for (k in min(first):(M - 1)) {
      col <- member_col(layout, k, "infected")
      if (col <= ncol(table)) {
        infected <- infected + (size > k & k >= first & table[, col] %in% 1)
      }
    }
  }
  list(size = size, contacts = pmax(size - first, 0), infected = infected)
}
