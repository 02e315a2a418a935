# Messages about data, shared by every file that reads it: the households a
# fault concerns, ids shown escaped (no control character reaches the
# terminal) and the first row of a household that meets a condition.

# Per household: TRUE when any of its rows satisfies `cond`.
any_in <- function(hh, cond) {
  out <- logical(hh$n)
  out[unique(hh$key[cond])] <- TRUE
  out
}

# The first row of household h that satisfies `cond`.
first_row <- function(hh, cond, h) which(cond & hh$key == h)[1]

# Stops with a household fault. `bad` is a logical vector over households (or
# the households' positions); the first household at fault is named by its
# original id, with `what` (a function of that position giving the text) and
# the column; further households at fault are counted.
household_fault <- function(hh, bad, column, what, list_others = FALSE) {
  pos <- if (is.logical(bad)) which(bad) else bad
  if (length(pos) == 0) return(invisible())
  first <- pos[1]
  more <- length(pos) - 1
  others <- if (more == 0) "" else if (list_others) {
    sprintf(" (also %s)", households_text(hh, pos[-1], 9))
  } else {
    sprintf(" (and %d other household%s)", more, if (more > 1) "s" else "")
  }
  stop_data(sprintf("household %s, column `%s`: %s%s", format_id(hh$ids[first]), column,
               what(first), others),
       call. = FALSE)
}

# Households by id for a message, at most `max` of them and the number of
# the others: "household 4", "households 4, 7 and 9", "households 1, 2, ...
# and 3 more".
households_text <- function(hh, pos, max = 10) {
  ids <- vapply(hh$ids[utils::head(pos, max)], format_id, character(1))
  rest <- length(pos) - length(ids)
  words <- if (rest > 0) paste0(paste(ids, collapse = ", "), " and ", rest, " more") else
    if (length(ids) > 1) paste0(paste(ids[-length(ids)], collapse = ", "), " and ",
                                ids[length(ids)]) else ids
  paste0(if (length(pos) > 1) "households " else "household ", words)
}

# A household id for a message, on one line: strings in double quotes, with
# control characters (newlines, terminal escape sequences) shown escaped
# ("a\033[31mb" as "a\\033[31mb") so that an id can not break or recolour the
# message.
format_id <- function(id) {
  id <- if (is.factor(id)) as.character(id) else id
  if (is.character(id)) dQuote(escape_text(id), FALSE) else format(id)
}

# Text from the data for a message: strings holding control characters are
# shown with them escaped as R would write them in code; others unchanged.
escape_text <- function(x) {
  x <- as.character(x)
  ctrl <- !is.na(x) & grepl("[[:cntrl:]]", x, useBytes = TRUE)
  x[ctrl] <- encodeString(x[ctrl])
  x
}
