# HNSW's recall at n = 1e6 (the mixture, 30 dimensions) by ef_construction
# and ef: one index per ef_construction, the 1000 points of the recall
# queried at each ef. Rscript bench/probes/search-large.R [threads]
source("bench/data.R")
threads <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 6
n <- 1e6
x <- bench_data("mixture", n)$x
exact <- truth("mixture", n)
q <- x[exact$rows, , drop = FALSE]
for (efc in c(64, 128)) {
  index <- methods::new(RcppHNSW::HnswL2, ncol(x), n, 16, efc)
  index$setNumThreads(threads)
  build <- system.time(index$addItems(x))[["elapsed"]]
  for (ef in c(64, 128, 256)) {
    index$setEf(ef)
    t <- system.time(found <- index$getAllNNs(q, 30))[["elapsed"]]
    cat(sprintf("M 16 efc %d: build %.1f s on %d threads; ef %d: %.2f ms a query, recall %.4f\n",
                efc, build, threads, ef, 1000 * t / nrow(q), recall(found, exact$nn)))
  }
}
