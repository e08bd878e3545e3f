# HNSW queries on 4 threads two ways, taken in turn on one index (1e6 x 30,
# ef 160, 3e5 queries in locality order): RcppHNSW's threads in blocks of
# 4 s, which wait for the slowest thread at each block's end, and
# hnsw_query()'s forked processes of one thread each, which take the next
# block as they end; each way first in every other round. Also the
# threads' share of busy CPU time.
#   Rscript bench/probes/query-workers.R
# Writes bench/probes/query-workers.txt.
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
q <- asNamespace("quorlin")
threads <- 4L
k <- 30
points <- as_searched(mixture(1e6)$x)
index <- q$hnsw_index(points, 12L)
index$setEf(160)
rows <- q$locality_order(points)[seq_len(3e5)]
threaded <- function() {
  index$setNumThreads(threads)
  q$in_blocks(length(rows), threads, function(r) index$getAllNNs(points[rows[r], , drop = FALSE], k),
              width = k)
}
out <- character()
for (round in 1:4) {
  # Each way first in every other round.
  if (round %% 2) {
    a <- system.time(in_threads <- threaded())
    b <- system.time(in_workers <- q$hnsw_query(index, points, rows, k, threads))
  } else {
    b <- system.time(in_workers <- q$hnsw_query(index, points, rows, k, threads))
    a <- system.time(in_threads <- threaded())
  }
  out <- c(out, sprintf("round %d: threads in blocks %.1f s (busy %.2f), workers %.1f s (%.2f of it), same answers %s",
                        round, a[["elapsed"]],
                        (a[["user.self"]] + a[["sys.self"]]) / a[["elapsed"]] / threads,
                        b[["elapsed"]], b[["elapsed"]] / a[["elapsed"]],
                        identical(in_threads, in_workers)))
}
writeLines(out, file.path("bench", "probes", "query-workers.txt"))
writeLines(out)
