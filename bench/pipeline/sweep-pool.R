# A sweep with stability on a BatchtoolsParam of 4 socket workers, after a
# 4-thread fit (its index built on one) of the bench mixture of N x 30
# points: seconds of the sweep, and the clusters and stability it gives
# (to compare two installs).
#   R_LIBS=LIBRARY Rscript bench/pipeline/sweep-pool.R [N]
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 2e5
d <- mixture(n, 30, seed = 1)
set.seed(1)
fit <- cluster_points(d$x, k = 30, threads = 4, reproducible = TRUE, verbose = FALSE)
# The registry in the session's temporary directory, not in bench/'s tree.
pool <- BiocParallel::BatchtoolsParam(
  4, cluster = "socket", progressbar = FALSE,
  registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = tempfile()))
r <- c(0.5, 1)
seconds <- system.time(sweep <- resolution_sweep(fit, r, seed = 1, BPPARAM = pool,
                                                 verbose = FALSE))[["elapsed"]]
cat(sprintf("%s: %g points, %d edges; sweep of %d resolutions on BatchtoolsParam(4) %.1f s;",
            format(packageVersion("quorlin")), n, igraph::ecount(fit$graph), length(r), seconds),
    "clusters", sweep$summary$clusters, "stability", format(sweep$summary$stability, digits = 4),
    "\n")
