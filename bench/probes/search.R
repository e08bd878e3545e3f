# Neighbour search alone: time and recall of HNSW at a few settings, and
# RANN's exact kd-tree, by dimension; the rule behind search = "auto".
# Rscript bench/probes/search.R [n] [dims...]
source("bench/data.R")
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e5
dims <- if (length(args) > 1) as.integer(args[-1]) else c(5, 10, 15, 20, 30)
k <- 30
settings <- data.frame(M = c(16, 16, 16, 16, 12),
                       efc = c(100, 64, 48, 40, 64),
                       ef = c(50, 64, 64, 80, 80))
for (d in dims) {
  data <- if (d == 36) satellite()$x else mixture(n, d)$x
  set.seed(3)
  rows <- sample.int(nrow(data), 2000)
  exact <- RANN::nn2(data, data[rows, ], k = k)$nn.idx
  t_exact <- if (nrow(data) <= 2e4) system.time(RANN::nn2(data, k = k))[["elapsed"]] else NA
  cat(sprintf("n %g dims %d RANN %.2f s\n", nrow(data), d, t_exact))
  for (s in seq_len(nrow(settings))) {
    p <- settings[s, ]
    t <- system.time(nn <- RcppHNSW::hnsw_knn(data, k = k, M = p$M, ef_construction = p$efc,
                                              ef = p$ef, n_threads = 1)$idx)[["elapsed"]]
    cat(sprintf("n %g dims %d HNSW M %d efc %d ef %d: %.2f s recall %.4f\n",
                nrow(data), d, p$M, p$efc, p$ef, t, recall(nn[rows, ], exact)))
  }
}
