# Where the approximate search's time goes at 1e6 x 30 on 4 threads: each
# phase of this release's search timed on its own (scaling, copies, the
# locality order, the build in one-second blocks, the recall tuning, the
# queries), beside release 0.4.0's scheme on the same data (build and
# queries in 20 blocks of n / 20, ef 177), both in one process, one after
# the other. Rscript bench/probes/search-phases.R [n] [threads]
# Writes bench/probes/search-phases.txt.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args) > 0) as.numeric(args[1]) else 1e6
threads <- if (length(args) > 1) as.integer(args[2]) else 4L
k <- 30
source("bench/data.R")
x <- bench_data("mixture", n)$x
q <- asNamespace("quorlin")
times <- list()
phase <- function(what, expr) {
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  times[[what]] <<- proc.time()[["elapsed"]] - start
  message(sprintf("%-40s %8.2f s", what, times[[what]]))
  value
}
points <- phase("scaling", q$search_transform(x, "approximate")(x))
invisible(phase("copies (first_copy, single)", q$first_copy(points, TRUE)))
order <- phase("locality order", q$locality_order(points))
build <- function(blocks) {
  index <- methods::new(RcppHNSW::HnswL2, ncol(points), n, 16, 64)
  index$setNumThreads(threads)
  blocks(function(rows) index$addItems(points[rows, , drop = FALSE]))
  index
}
in_blocks <- function(step) q$in_blocks(n, threads, step)
in_twenty <- function(step) {
  for (rows in split(seq_len(n), ceiling(seq_len(n) / max(1e4, ceiling(n / 20))))) step(rows)
}
index <- phase("build, one-second blocks", build(in_blocks))
tuned <- phase("recall tuning", q$tune_ef(index, points, k, 0.95, threads))
message(sprintf("ef %d, recall %.4f", tuned$ef, tuned$recall))
query <- function(blocks, ef) {
  index$setEf(ef)
  found <- new.env(parent = emptyenv())
  found$nn <- matrix(0L, n, k)
  blocks(function(rows) {
    queries <- order[rows]
    found$nn[queries, ] <- index$getAllNNs(points[queries, , drop = FALSE], k)
  })
  found$nn
}
invisible(phase(sprintf("queries, one-second blocks, ef %d", tuned$ef), query(in_blocks, tuned$ef)))
invisible(phase(sprintf("queries, 20 blocks, ef %d", tuned$ef), query(in_twenty, tuned$ef)))
invisible(phase("queries, 20 blocks, ef 177", query(in_twenty, 177)))
rm(index)
invisible(gc())
index <- phase("build, 20 blocks", build(in_twenty))
invisible(phase("queries (0.4.0's build), 20 blocks, ef 177", query(in_twenty, 177)))
out <- file.path("bench", "probes", "search-phases.txt")
writeLines(c(sprintf("n %d, %d threads, ef tuned %d (recall %.4f)", n, threads, tuned$ef,
                     tuned$recall),
             sprintf("%-48s %8.2f", names(times), unlist(times))), out)
