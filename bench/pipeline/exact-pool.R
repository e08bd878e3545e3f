# The exact search of the bench mixture of N x DIMS on a BatchtoolsParam of
# WORKERS socket workers, against one thread: seconds of each call, and
# whether the neighbours are the same.
#   R_LIBS=LIBRARY Rscript bench/pipeline/exact-pool.R [N] [DIMS] [WORKERS]
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1.2e5
dims <- if (length(args) >= 2) as.integer(args[2]) else 5L
workers <- if (length(args) >= 3) as.integer(args[3]) else 4L
d <- mixture(n, dims, seed = 1)
# The registry in the session's temporary directory, not in bench/'s tree.
pool <- BiocParallel::BatchtoolsParam(
  workers, cluster = "socket", progressbar = FALSE,
  registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = tempfile()))
timed <- function(...) {
  set.seed(1)
  seconds <- system.time(fit <- cluster_points(d$x, k = 30, search = "exact", verbose = FALSE,
                                               ...))[["elapsed"]]
  list(fit = fit, seconds = seconds)
}
one <- timed(threads = 1)
pooled <- timed(BPPARAM = pool)
cat(sprintf("%s: %g x %d exact, one thread %.1f s, BatchtoolsParam(%d) %.1f s, same neighbours %s\n",
            format(packageVersion("quorlin")), n, dims, one$seconds, workers, pooled$seconds,
            identical(one$fit$neighbours, pooled$fit$neighbours)))
