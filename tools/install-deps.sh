#!/usr/bin/env bash
# Installs what building, testing and demonstrating domisim needs, skipping
# whatever is already there. Debian's prebuilt r-cran-* packages are used when
# apt is available (fast); anything still missing comes from the CRAN mirror
# R is configured with (its `repos` option, read from the site and user
# profiles). No mirror is written here: where none is chosen, the script
# stops and says how to choose one.
set -euo pipefail

# Further package names given as arguments are installed too (from CRAN only).
pkgs_r=(Rcpp RcppParallel RcppArmadillo testthat roxygen2 posterior rlang generics coda future future.apply knitr rmarkdown loo progressr future.batchtools batchtools pkgdown bayesplot ggplot2)
deb_names=(rcpp rcppparallel rcpparmadillo testthat roxygen2 posterior rlang generics coda future future.apply knitr rmarkdown loo progressr future.batchtools batchtools pkgdown bayesplot ggplot2)
n_deb=${#deb_names[@]}
pkgs_r+=("$@")

missing() {
  Rscript --vanilla -e 'args <- commandArgs(TRUE); ip <- rownames(installed.packages());
    cat(args[!args %in% ip], sep = "\n")' "$@"
}

need=$(missing "${pkgs_r[@]}")
if [ -z "$need" ]; then
  echo "install-deps: all R packages present"
  exit 0
fi

if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = "0" ]; then
  debs=()
  for ((i = 0; i < n_deb; i++)); do
    if grep -qx "${pkgs_r[$i]}" <<<"$need"; then debs+=("r-cran-${deb_names[$i]}"); fi
  done
  if [ "${#debs[@]}" -gt 0 ]; then
    echo "install-deps: apt-get install ${debs[*]}"
    export DEBIAN_FRONTEND=noninteractive
    (apt-get update -qq && apt-get install -y -qq --no-install-recommends "${debs[@]}") >/tmp/domisim-apt.log 2>&1 ||
      echo "install-deps: apt-get failed (see /tmp/domisim-apt.log); falling back to CRAN"
  fi
fi

need=$(missing "${pkgs_r[@]}")
if [ -n "$need" ]; then
  echo "install-deps: from CRAN: $(echo $need)"
  # Not --vanilla: the mirror is set in R's profiles.
  Rscript -e 'args <- commandArgs(TRUE); repos <- getOption("repos");
    if (length(repos) == 0 || anyNA(repos) || any(repos %in% c("", "@CRAN@"))) {
      message("install-deps: no CRAN mirror is chosen (R option `repos` is ",
              if (length(repos) == 0) "unset" else paste(repos, collapse = ", "), ").\n",
              "Choose one: run chooseCRANmirror() in R, or put\n",
              "  options(repos = c(CRAN = \"<address of a CRAN mirror>\"))\n",
              "in ~/.Rprofile (or the site profile), then run this script again.")
      quit(status = 2)
    }
    install.packages(args, repos = repos, Ncpus = 2)' $need
fi
need=$(missing "${pkgs_r[@]}")
if [ -n "$need" ]; then
  echo "install-deps: still missing: $(echo $need)" >&2
  exit 1
fi
echo "install-deps: done"
