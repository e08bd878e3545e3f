# The rule of search = "auto": the kd-tree's cost per query, from two
# samples of queries on the whole tree, against the whole exact and
# approximate searches, on data of few and many effective dimensions.
# Rscript bench/probes/auto.R
source("bench/data.R")
k <- 30
probe <- function(x, q) {
  rows <- unique(round(seq(1, nrow(x), length.out = q)))
  system.time(RANN::nn2(x, x[rows, , drop = FALSE], k = k))[["elapsed"]]
}
shuttle <- function() {
  e <- new.env()
  utils::data("Shuttle", package = "mlbench", envir = e)
  as.matrix(e$Shuttle[, 1:9])
}
sets <- list(
  `Shuttle (58000 x 9)` = function() shuttle(),
  `Satellite (6435 x 36)` = function() satellite()$x,
  `mixture 1e5 x 3` = function() mixture(1e5, 3)$x,
  `mixture 1e5 x 5` = function() mixture(1e5, 5)$x,
  `mixture 1e5 x 10` = function() mixture(1e5, 10)$x,
  `mixture 2e4 x 30` = function() mixture(2e4, 30)$x
)
for (s in names(sets)) {
  x <- sets[[s]]()
  t1 <- probe(x, 100)
  t3 <- probe(x, 300)
  q <- max(0, (t3 - t1) / 200)
  exact <- system.time(RANN::nn2(x, k = k))[["elapsed"]]
  approx <- system.time(RcppHNSW::hnsw_knn(x, k = k, M = 16, ef_construction = 64, ef = 64,
                                           n_threads = 1))[["elapsed"]]
  cat(sprintf("%-22s query %7.1f us; exact %6.2f s (%6.1f us/point); HNSW %6.2f s (%6.1f us/point)\n",
              s, 1e6 * q, exact, 1e6 * exact / nrow(x), approx, 1e6 * approx / nrow(x)))
}
