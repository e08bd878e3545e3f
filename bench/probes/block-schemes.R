# Release 0.4.0's scheme of HNSW blocks (build and queries in 20 blocks of
# n / 20) against this release's (blocks of 4 s on several threads), at the
# same ef (177, 0.4.0's at 1e6) on 1e6 x 30 and 4 threads, with the share
# of four threads' wall time the CPU was busy. Run the two at the same time,
# so that what else runs on the machine weighs on both alike:
#   Rscript bench/probes/block-schemes.R twenty > a & \
#     Rscript bench/probes/block-schemes.R blocks > b & wait
# Each prints one line; bench/probes/block-schemes.txt holds a run.
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
q <- asNamespace("quorlin")
scheme <- match.arg(commandArgs(TRUE)[1], c("twenty", "blocks"))
n <- 1e6; k <- 30; threads <- 4L
x <- mixture(n)$x
points <- q$search_transform(x, "approximate")(x)
ord <- q$locality_order(points)
elapsed <- function(expr) {
  start <- proc.time()
  force(expr)
  used <- proc.time() - start
  c(used[["elapsed"]], used[["user.self"]] + used[["sys.self"]])
}
twenty <- split(seq_len(n), ceiling(seq_len(n) / 5e4))
if (scheme == "twenty") {
  index <- methods::new(RcppHNSW::HnswL2, ncol(points), n, 16, 64)
  index$setNumThreads(threads)
  b <- elapsed(for (rows in twenty) index$addItems(points[rows, , drop = FALSE]))
  index$setEf(177)
  nn <- matrix(0L, n, k)
  qq <- elapsed(for (rows in twenty) {
    r <- ord[rows]
    nn[r, ] <- index$getAllNNs(points[r, , drop = FALSE], k)
  })
} else {
  b <- elapsed(index <- q$hnsw_index(points, threads))
  index$setEf(177)
  qq <- elapsed(nn <- q$in_blocks(n, threads, function(rows) {
    index$getAllNNs(points[ord[rows], , drop = FALSE], k)
  }, width = k, at = ord))
}
cat(sprintf("%-7s build %.1f s (busy %.3f), queries at ef 177 %.1f s (busy %.3f)\n",
            scheme, b[1], b[2] / (4 * b[1]), qq[1], qq[2] / (4 * qq[1])))
