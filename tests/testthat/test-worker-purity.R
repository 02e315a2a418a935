# Worker threads must never reach R: no R API call, no R object, no draw from
# R's random generator. This reads the C++ sources (present in the source
# tree only; the test is skipped where they are not shipped), finds every
# function reachable from the call operators of the parallel workers, and
# checks that none of them mentions R's API. The transmission kernel
# (household.cpp, household.h) runs on workers in full and is checked whole.

# Names whose appearance in worker code means a call into R or R's generator.
r_api_pattern <- paste0(
  "\\bRf_|\\bR::|\\bRcpp::|unif_rand|norm_rand|exp_rand|R_CheckUserInterrupt|",
  "checkUserInterrupt|Rprintf|REprintf|Rcout|Rcerr|\\bSEXP\\b|PROTECT|R_alloc|",
  "\\bRcpp_|\\bRinternals\\b|\\bRmath\\b"
)

worker_src_dir <- function() {
  candidates <- c(testthat::test_path("..", "..", "src"),
                  testthat::test_path("..", "..", "00_pkg_src", "domisim", "src"))
  hit <- candidates[file.exists(file.path(candidates, "household.cpp"))]
  if (length(hit)) normalizePath(hit[1]) else NA_character_
}

# C++ text without comments, string and character literals, or preprocessor
# lines, so that neither a comment nor a message can cause or hide a match.
strip_cpp <- function(text) {
  re <- paste0("\"(\\\\.|[^\"\\\\\n])*\"|'(\\\\.|[^'\\\\\n])*'|//[^\n]*|/\\*[\\s\\S]*?\\*/")
  m <- gregexpr(re, text, perl = TRUE)
  regmatches(text, m) <- lapply(regmatches(text, m), function(x) {
    ifelse(startsWith(x, "\""), "\"\"", ifelse(startsWith(x, "'"), "' '", " "))
  })
  gsub("(^|\n)[ \t]*#[^\n]*", "\\1", text, perl = TRUE)
}

# The function definitions of stripped C++ text: a data frame of qualified
# name, simple name and full text (header and body). Namespaces and
# extern blocks are transparent; members defined inside a class body get the
# class name as qualifier.
cpp_functions <- function(text) {
  pos <- gregexpr("[{};]", text)[[1]]
  if (pos[1] < 0) return(data.frame(name = character(0), simple = character(0),
                                    text = character(0)))
  chars <- substring(text, pos, pos)
  stack <- list()
  seg_start <- 1L
  out <- list()
  for (k in seq_along(pos)) {
    p <- pos[k]
    ch <- chars[k]
    in_function <- any(vapply(stack, function(s) s$kind == "function", logical(1)))
    if (ch == "{") {
      header <- trimws(substr(text, seg_start, p - 1L))
      kind <- "other"
      name <- NA_character_
      if (!in_function) {
        if (grepl("^namespace\\b[A-Za-z0-9_ ]*$", header) ||
            grepl("^extern\\s*\"\"$", header)) {
          kind <- "namespace"
        } else if (grepl("(^|\\s|>)(class|struct|union|enum)\\s", header) &&
                   !grepl("\\(", header)) {
          kind <- "class"
          name <- sub("^.*\\b(class|struct|union|enum)\\s+([A-Za-z_][A-Za-z0-9_]*).*$",
                      "\\2", header)
        } else if (grepl("\\(", header) && !grepl("=\\s*$", header)) {
          kind <- "function"
          before <- sub("\\(.*$", "", header)
          name <- sub("^.*?([A-Za-z_~][A-Za-z0-9_:~]*)\\s*$", "\\1", before)
          if (grepl("(^|::)operator$", name)) name <- paste0(name, "()")
          classes <- vapply(Filter(function(s) s$kind == "class", stack),
                            function(s) s$name, "")
          if (length(classes) && !grepl("::", name)) {
            name <- paste0(classes[length(classes)], "::", name)
          }
        }
      }
      stack[[length(stack) + 1L]] <- list(kind = kind, name = name, start = seg_start)
      seg_start <- p + 1L
    } else if (ch == "}") {
      if (length(stack) == 0) stop("unbalanced braces")
      top <- stack[[length(stack)]]
      stack[[length(stack)]] <- NULL
      if (top$kind == "function") {
        out[[length(out) + 1L]] <- data.frame(
          name = top$name, simple = sub("^.*::", "", top$name),
          text = substr(text, top$start, p), stringsAsFactors = FALSE)
      }
      seg_start <- p + 1L
    } else if (!in_function) {
      seg_start <- p + 1L
    }
  }
  if (length(stack)) stop("unbalanced braces")
  do.call(rbind, out)
}

# Names of the functions a definition calls (plain or qualified calls; calls
# into std:: are left out).
called_names <- function(body) {
  m <- gregexpr("(?<![A-Za-z0-9_])((?:[A-Za-z_][A-Za-z0-9_]*::)*)([A-Za-z_][A-Za-z0-9_]*)\\s*\\(",
                body, perl = TRUE)[[1]]
  if (m[1] < 0) return(character(0))
  st <- attr(m, "capture.start")
  ln <- attr(m, "capture.length")
  qual <- substring(body, st[, 1], st[, 1] + ln[, 1] - 1)
  nm <- substring(body, st[, 2], st[, 2] + ln[, 2] - 1)
  unique(nm[!startsWith(qual, "std::")])
}

# Every definition reachable from the roots (qualified names), following
# calls by simple name (an over-approximation: every definition of a called
# name counts as reached).
reachable <- function(defs, roots) {
  seen <- which(defs$name %in% roots)
  todo <- seen
  while (length(todo)) {
    k <- todo[1]
    todo <- todo[-1]
    callees <- which(defs$simple %in% called_names(defs$text[k]))
    new <- setdiff(callees, seen)
    seen <- c(seen, new)
    todo <- c(todo, new)
  }
  defs[seen, , drop = FALSE]
}

# The definitions among `defs` that mention R's API.
r_api_users <- function(defs) {
  defs$name[grepl(r_api_pattern, defs$text, perl = TRUE)]
}

test_that("the purity check finds R calls hidden behind helper functions", {
  cases <- list(
    list(src = "
      namespace domisim {
      double helper(double x) { return R::runif(0, x); }  // draws from R
      void Worker::operator()(std::size_t b, std::size_t e) { double y = helper(1); }
      }", bad = "helper"),
    list(src = "
      struct Kernel { double go(double x) { return Rf_dnorm4(x, 0, 1, 1); } };
      double outer(double x) { Kernel k; return go(x); }
      void Worker::operator()(std::size_t b, std::size_t e) { outer(2); }", bad = "Kernel::go"),
    list(src = "
      // A comment that mentions Rf_error and a message \"Rcpp::stop\" are fine.
      static double clean(double x) { const char* m = \"R::runif\"; return x; }
      void Worker::operator()(std::size_t b, std::size_t e) { clean(1.0); }
      void main_thread() { Rcpp::stop(\"x\"); }", bad = character(0)),
    list(src = "
      template <class T> inline T twice(const T& x) { if (x > 0) { return 2 * x; } return x; }
      void Worker::operator()(std::size_t b, std::size_t e) {
        auto f = [&](int i) { SEXP s = nullptr; return twice(i); };
      }", bad = "Worker::operator()")
  )
  for (case in cases) {
    defs <- cpp_functions(strip_cpp(case$src))
    found <- r_api_users(reachable(defs, "Worker::operator()"))
    expect_setequal(found, case$bad)
  }
})

test_that("no code reached from a worker's call operator calls R or R's generator", {
  src <- worker_src_dir()
  skip_if(is.na(src), "the C++ sources are not shipped with the installed package")
  files <- list.files(src, pattern = "\\.(cpp|h)$", full.names = TRUE)
  text <- vapply(files, function(f) strip_cpp(paste(readLines(f, warn = FALSE),
                                                     collapse = "\n")), "")
  defs <- do.call(rbind, lapply(text, cpp_functions))

  roots <- c("LogLik::operator()", "AllUpdate::operator()", "AllUpdate::update_household")
  expect_true(all(roots %in% defs$name), info = "the worker call operators were not found")
  for (root in roots) {
    reached <- reachable(defs, root)
    # The kernel is what every worker runs: the walk must get there.
    expect_true("contact_loglik" %in% reached$simple || root == "AllUpdate::operator()",
                info = root)
    expect_identical(r_api_users(reached), character(0), info = root)
  }
  expect_true("contact_loglik" %in% reachable(defs, "AllUpdate::operator()")$simple)
  # Every call operator in the sources, which includes every worker's (the
  # blocked sampler's among them): none reaches R.
  operators <- unique(grep("::operator\\(\\)$", defs$name, value = TRUE))
  expect_true(all(c("HouseholdSweep::operator()", "EvalAll::operator()") %in% operators))
  for (root in operators) {
    expect_identical(r_api_users(reachable(defs, root)), character(0), info = root)
  }
})

test_that("the transmission kernel's files never mention R's API", {
  src <- worker_src_dir()
  skip_if(is.na(src), "the C++ sources are not shipped with the installed package")
  for (f in c("household.cpp", "household.h")) {
    text <- strip_cpp(paste(readLines(file.path(src, f), warn = FALSE), collapse = "\n"))
    lines <- strsplit(text, "\n")[[1]]
    expect_identical(grep(r_api_pattern, lines, value = TRUE, perl = TRUE), character(0),
                     info = f)
  }
})

test_that("the worker classes hold views, not R objects", {
  src <- worker_src_dir()
  skip_if(is.na(src), "the C++ sources are not shipped with the installed package")
  text <- paste(vapply(list.files(src, pattern = "\\.h$", full.names = TRUE), function(f) {
    strip_cpp(paste(readLines(f, warn = FALSE), collapse = "\n"))
  }, ""), collapse = "\n")
  for (cls in c("LogLik", "AllUpdate")) {
    m <- regexpr(paste0("class\\s+", cls, "\\s*:[^{]*\\{[\\s\\S]*?\\n\\};"), text, perl = TRUE)
    expect_true(m > 0, info = cls)
    body <- regmatches(text, m)
    expect_false(grepl(r_api_pattern, body, perl = TRUE), info = cls)
    expect_false(grepl("NumericVector|NumericMatrix|IntegerVector|List\\b", body), info = cls)
  }
})
