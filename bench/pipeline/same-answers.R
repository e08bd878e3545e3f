# The clusters of fixed calls, on one thread with a seed, saved for another
# install's to compare with:
#   R_LIBS=LIBRARY Rscript bench/pipeline/same-answers.R OUT.rds
#   Rscript bench/pipeline/same-answers.R --compare A.rds B.rds
args <- commandArgs(TRUE)
if (args[1] == "--compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  for (n in names(a)) cat(n, identical(unname(unlist(a[[n]])), unname(unlist(b[[n]]))), "\n")
  quit()
}
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
d <- mixture(2e4, 10, groups = 10, seed = 2)
fit <- function(...) {
  set.seed(1)
  cluster_points(d$x, k = 20, verbose = FALSE, ...)
}
out <- list()
out$exact <- fit(search = "exact")$membership
out$exact_sweep <- resolution_sweep(fit(search = "exact"), c(0.5, 2), seed = 3,
                                    verbose = FALSE)$membership
out$approximate <- fit(search = "approximate")$membership
set.seed(1)
out$neighbours_given <- cluster_points(neighbours = RANN::nn2(d$x, k = 20)$nn.idx,
                                       verbose = FALSE)$membership
out$sketch_exact <- fit(search = "exact", sketch = 5000)$membership
saveRDS(out, args[1])
