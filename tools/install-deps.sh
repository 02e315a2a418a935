#!/usr/bin/env bash
# Installs what building, testing and demonstrating domisim needs, skipping
# whatever is already there. Debian's prebuilt r-cran-* packages are used when
# apt is available (fast); anything still missing comes from CRAN.
set -euo pipefail

pkgs_r=(Rcpp RcppParallel RcppArmadillo testthat roxygen2 posterior coda future future.apply knitr rmarkdown)
deb_names=(rcpp rcppparallel rcpparmadillo testthat roxygen2 posterior coda future future.apply knitr rmarkdown)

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
  for i in "${!pkgs_r[@]}"; do
    if grep -qx "${pkgs_r[$i]}" <<<"$need"; then debs+=("r-cran-${deb_names[$i]}"); fi
  done
  echo "install-deps: apt-get install ${debs[*]}"
  export DEBIAN_FRONTEND=noninteractive
  (apt-get update -qq && apt-get install -y -qq --no-install-recommends "${debs[@]}") >/tmp/domisim-apt.log 2>&1 ||
    echo "install-deps: apt-get failed (see /tmp/domisim-apt.log); falling back to CRAN"
fi

need=$(missing "${pkgs_r[@]}")
if [ -n "$need" ]; then
  echo "install-deps: from CRAN: $(echo $need)"
  Rscript --vanilla -e 'args <- commandArgs(TRUE);
    install.packages(args, repos = "https://cloud.r-project.org", Ncpus = 2)' $need
fi
need=$(missing "${pkgs_r[@]}")
if [ -n "$need" ]; then
  echo "install-deps: still missing: $(echo $need)" >&2
  exit 1
fi
echo "install-deps: done"
