# Whether HNSW may be built in locality order: 30 groups far apart in 10
# dimensions, five of them rare, 5e4 points, over three seeds. The index is
# built in the data's order (0 fronts), in locality order (1 front), or with
# the locality order cut into 16 or 64 runs taken in turn; the share of
# points that get their exact neighbour set, among all and among the rare
# groups, of points listed first among their own neighbours, and of cells
# in another group. Rscript bench/probes/build-order.R
suppressPackageStartupMessages(library(quorlin))
interleave <- function(o, fronts) {
  run <- ceiling(seq_along(o) / ceiling(length(o) / fronts))
  pos <- ave(seq_along(o), run, FUN = seq_along)
  o[order(pos, run)]
}
sets <- function(nn) apply(nn, 1, function(r) paste(sort(r), collapse = " "))
for (seed in 1:3) {
set.seed(seed)
groups <- 30
centres <- matrix(rnorm(groups * 10, sd = 10), groups)
size <- c(rep(1, 5), seq_len(groups - 5) * 4)   # five rare groups
label <- sample.int(groups, 5e4, replace = TRUE, prob = size / sum(size))
y <- centres[label, ] + matrix(rnorm(5e4 * 10), 5e4)
truth_y <- RANN::nn2(y, k = 10)$nn.idx
lo <- quorlin:::locality_order(y)
for (fronts in c(0, 1, 16, 64)) {
  o <- if (fronts == 0) seq_len(5e4) else interleave(lo, fronts)
  index <- methods::new(RcppHNSW::HnswL2, 10, 5e4, 16, 64)
  index$addItems(y[o, ])
  index$setEf(64)
  nn <- matrix(o[index$getAllNNs(y, 10)], 5e4)
  rare <- label %in% 1:5
  cat(sprintf("seed %d fronts %d: exact sets %.4f (rare groups %.4f), self first %.4f, cross %.5f\n", seed, fronts,
              mean(sets(nn) == sets(truth_y)), mean((sets(nn) == sets(truth_y))[rare]), mean(nn[, 1] == seq_len(5e4)), mean(label[nn] != label[row(nn)])))
}
}
