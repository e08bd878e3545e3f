# HNSW's build and queries in blocks of about 1 s against blocks of about
# 4 s (in_blocks(target =)), at 1e6 x 30 on 4 threads: RcppHNSW splits a
# block into one run of rows a thread, and the threads wait for the
# slowest at each block's end. Two builds, then the queries of 2e5 points
# in locality order at ef 166, the two block sizes in turn, twice.
#   Rscript bench/probes/search-blocks.R [n]
# Writes bench/probes/search-blocks.txt.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args) > 0) as.numeric(args[1]) else 1e6
threads <- 4L
source("bench/data.R")
x <- bench_data("mixture", n)$x
q <- asNamespace("quorlin")
points <- q$search_transform(x, "approximate")(x)
order <- q$locality_order(points)
out <- character()
time <- function(what, expr) {
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  line <- sprintf("%-36s %7.1f s", what, proc.time()[["elapsed"]] - start)
  message(line)
  out <<- c(out, line)
  invisible(value)
}
build <- function(target) {
  index <- methods::new(RcppHNSW::HnswL2, ncol(points), n, 16, 64)
  index$setNumThreads(threads)
  q$in_blocks(n, threads, function(rows) index$addItems(points[rows, , drop = FALSE]),
              target = target)
  index
}
time("build, 1 s blocks", index <- build(1))
rm(index)
invisible(gc())
time("build, 4 s blocks", index <- build(4))
index$setEf(166)
queries <- order[seq_len(2e5)]
for (round in 1:2) {
  for (target in c(1, 4)) {
    time(sprintf("2e5 queries, %d s blocks", target),
         q$in_blocks(length(queries), threads, function(rows) {
           index$getAllNNs(points[queries[rows], , drop = FALSE], 30)
         }, target = target))
  }
}
writeLines(out, file.path("bench", "probes", "search-blocks.txt"))
