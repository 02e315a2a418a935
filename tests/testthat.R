library(testthat)
library(domisim)

test_check("domisim")
