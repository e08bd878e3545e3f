# HNSW's M and ef_construction against the whole search's cost at 1e6 x 30
# on 4 threads, each ef tuned to the recall target: for each setting the
# build (in blocks of 4 s), the recall tuning (the ef it picks and the
# recall it estimates), and the queries of the first 2e5 points in locality
# order; "total" is the build, the tuning and five times those queries.
# A lower M builds faster and needs a higher ef to meet the same recall.
#   Rscript bench/probes/search-m.R M:EFC [M:EFC ...]
# Appends one line a setting to bench/probes/search-m.txt.
suppressPackageStartupMessages(library(quorlin))
settings <- lapply(strsplit(commandArgs(TRUE), ":"), as.integer)
n <- 1e6
k <- 30
threads <- 4L
source("bench/data.R")
x <- bench_data("mixture", n)$x
q <- asNamespace("quorlin")
points <- q$search_transform(x, "approximate")(x)
queried <- q$locality_order(points)[seq_len(2e5)]
elapsed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}
out <- file.path("bench", "probes", "search-m.txt")
for (setting in settings) {
  index <- methods::new(RcppHNSW::HnswL2, ncol(points), n, setting[1], setting[2])
  index$setNumThreads(threads)
  build <- elapsed(q$in_blocks(n, threads, function(rows) {
    index$addItems(points[rows, , drop = FALSE])
  }, target = 4))
  tuned <- NULL
  tune <- elapsed(tuned <- q$tune_ef(index, points, k, 0.95, threads))
  index$setEf(tuned$ef)
  queries <- elapsed(q$in_blocks(length(queried), threads, function(rows) {
    index$getAllNNs(points[queried[rows], , drop = FALSE], k)
  }, target = 4, width = k))
  line <- sprintf(paste("M %2d efc %3d: build %6.1f s, tuning %4.1f s (ef %d, recall %.4f),",
                        "2e5 queries %5.1f s; total %6.1f s"),
                  setting[1], setting[2], build, tune, tuned$ef, tuned$recall, queries,
                  build + tune + 5 * queries)
  message(line)
  cat(line, "\n", sep = "", file = out, append = TRUE)
  rm(index)
  invisible(gc())
}
