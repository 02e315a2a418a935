# domisim: the commands a developer and CI use.
R ?= R
RSCRIPT ?= Rscript
export RCPP_PARALLEL_NUM_THREADS ?= 2

.PHONY: deps document install demo test bench sanitize fuzz valgrind validate check clean site

deps:
	bash tools/install-deps.sh

document: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "installed")'

install: deps
	MAKEFLAGS=-j$$(nproc) $(R) CMD INSTALL --preclean --no-multiarch .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

bench: install
	bash bench/run.sh

# The documentation site (pkgdown) in docs/; fails on any warning.
site: install
	$(RSCRIPT) tools/site.R

sanitize: deps
	bash tools/sanitize.sh

fuzz: install
	bash tools/fuzz.sh

valgrind: install
	bash tools/valgrind.sh

validate: install
	$(RSCRIPT) validation/run.R
	$(RSCRIPT) validation/blocked.R

check: deps
	rm -rf domisim.Rcheck domisim_*.tar.gz
	$(R) CMD build . && $(R) CMD check --as-cran --no-manual domisim_*.tar.gz

clean:
	rm -f src/*.o src/*.so domisim_*.tar.gz
	rm -rf domisim.Rcheck
