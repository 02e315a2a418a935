# Printing as on a wide console: the header lines and notes of a print are
# wrapped within getOption("width"), so tests that match a whole line print
# without wrapping.
print_wide <- function(x) {
  old <- options(width = 10000)
  on.exit(options(old))
  print(x)
}

printed_wide <- function(x) utils::capture.output(print_wide(x))
