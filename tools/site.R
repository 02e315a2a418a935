# Builds the documentation site (pkgdown) into docs/ from the installed
# package, and fails when pkgdown warns (a topic missing from _pkgdown.yml, a
# broken link, an example or article that warns).
# Offline: pkgdown would otherwise ask CRAN and Bioconductor whether the
# package is published there.
options(pkgdown.internet = FALSE)
warned <- character(0)
withCallingHandlers(
  {
    pkgdown::check_pkgdown(".")
    pkgdown::build_site(".", devel = FALSE, install = FALSE, new_process = FALSE,
                        preview = FALSE)
  },
  warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
)
if (length(warned)) {
  message("site: ", length(warned), " warning(s):\n", paste0("  ", warned, collapse = "\n"))
  quit(status = 1)
}
message("site: built in docs/ without warnings")
