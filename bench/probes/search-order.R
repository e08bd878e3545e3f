# HNSW built in the data's order or in a locality order, and queried in
# either: the time of the ordering, the build and the whole query at the
# package's ef, and the recall at several ef (the 1000 points of the recall
# queried at each). Then the same on well-separated groups, where an index
# built group after group loses its way.
# Rscript bench/probes/search-order.R [n] [threads]
source("bench/data.R")
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
threads <- if (length(args) > 1) as.integer(args[2]) else 4
x <- bench_data("mixture", n)$x
exact <- truth("mixture", n)
elapsed <- function() proc.time()[["elapsed"]]
efs <- c(100, 120, 140, 160, 180, 203)
start <- elapsed()
locality <- quorlin:::locality_order(x)
ordering <- elapsed() - start
ef <- quorlin:::hnsw_ef(n, 30)
blocks <- split(seq_len(n), ceiling(seq_len(n) / 5e4))
for (build in c("data", "locality")) {
  o <- if (build == "data") seq_len(n) else locality
  start <- elapsed()
  index <- methods::new(RcppHNSW::HnswL2, ncol(x), n, 16, 64)
  index$setNumThreads(threads)
  for (rows in blocks) index$addItems(x[o[rows], , drop = FALSE])
  built <- elapsed() - start
  found <- vapply(efs, function(ef) {
    index$setEf(ef)
    recall(matrix(o[index$getAllNNs(x[exact$rows, , drop = FALSE], 30)], length(exact$rows)),
           exact$nn)
  }, 0)
  index$setEf(ef)
  for (query in c("data", "locality")) {
    q <- if (query == "data") seq_len(n) else locality
    start <- elapsed()
    for (rows in blocks) index$getAllNNs(x[q[rows], , drop = FALSE], 30)
    queried <- elapsed() - start
    cat(sprintf("n=%.0f threads=%d build in %s order, query in %s order: order %.1f s, build %.1f s, query (ef %d) %.1f s; recall %s\n",
                n, threads, build, query, ordering, built, ef, queried,
                paste(sprintf("ef%d %.4f", efs, found), collapse = " ")))
  }
  rm(index); invisible(gc())
}

# 20 groups far apart in 10 dimensions.
set.seed(11)
groups <- 20
centres <- matrix(rnorm(groups * 10, sd = 10), groups)
label <- rep_len(seq_len(groups), 2e4)
y <- centres[label, ] + matrix(rnorm(2e4 * 10), 2e4)
truth_y <- RANN::nn2(y, k = 10)$nn.idx
sets <- function(nn) apply(nn, 1, function(r) paste(sort(r), collapse = " "))
for (build in c("data", "locality")) {
  o <- if (build == "data") seq_len(2e4) else quorlin:::locality_order(y, sample = 4000)
  index <- methods::new(RcppHNSW::HnswL2, 10, 2e4, 16, 64)
  index$addItems(y[o, ])
  index$setEf(64)
  nn <- matrix(o[index$getAllNNs(y, 10)], 2e4)
  cat(sprintf("separated groups, build in %s order: exact neighbour sets %.4f, itself first %.4f, cells in another group %.5f\n",
              build, mean(sets(nn) == sets(truth_y)), mean(nn[, 1] == seq_len(2e4)),
              mean(label[nn] != label[row(nn)])))
}
