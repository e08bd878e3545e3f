# HNSW built and queried in the data's own order and in the package's
# locality order: the time of the ordering, the build and the whole query at
# the package's ef, and the recall at several ef (the 1000 points of the
# recall queried at each). Rscript bench/probes/search-order.R [n] [threads]
source("bench/data.R")
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
threads <- if (length(args) > 1) as.integer(args[2]) else 4
x <- bench_data("mixture", n)$x
exact <- truth("mixture", n)
elapsed <- function() proc.time()[["elapsed"]]
efs <- c(80, 100, 120, 140, 160, 180, 203)
start <- elapsed()
locality <- quorlin:::locality_order(x)
ordering <- elapsed() - start
for (name in c("plain", "locality")) {
  o <- if (name == "plain") seq_len(n) else locality
  start <- elapsed()
  index <- methods::new(RcppHNSW::HnswL2, ncol(x), n, 16, 64)
  index$setNumThreads(threads)
  for (rows in split(seq_len(n), ceiling(seq_len(n) / 5e4))) index$addItems(x[o[rows], , drop = FALSE])
  build <- elapsed() - start
  found <- vapply(efs, function(ef) {
    index$setEf(ef)
    recall(matrix(o[index$getAllNNs(x[exact$rows, , drop = FALSE], 30)], length(exact$rows)),
           exact$nn)
  }, 0)
  ef <- quorlin:::hnsw_ef(n, 30)
  index$setEf(ef)
  start <- elapsed()
  for (rows in split(seq_len(n), ceiling(seq_len(n) / 5e4))) index$getAllNNs(x[o[rows], , drop = FALSE], 30)
  query <- elapsed() - start
  cat(sprintf("%s n=%.0f threads=%d order=%.1fs build=%.1fs query(ef %d)=%.1fs recall: %s\n",
              name, n, threads, if (name == "plain") 0 else ordering, build, ef, query,
              paste(sprintf("ef%d %.4f", efs, found), collapse = " ")))
  rm(index); invisible(gc())
}
