# rnndescent's NN-descent on the same data as bench/probes/search.R, for the choice
# of the approximate search. Rscript bench/probes/search-nnd.R [n] [dims]
source("bench/data.R")
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e5
d <- if (length(args) > 1) as.integer(args[2]) else 30
k <- 30
data <- if (d == 36) satellite()$x else mixture(n, d)$x
set.seed(3)
rows <- sample.int(nrow(data), 2000)
exact <- RANN::nn2(data, data[rows, ], k = k)$nn.idx
for (threads in c(1, 4)) {
  t <- system.time(nn <- rnndescent::rnnd_knn(data, k = k, n_threads = threads)$idx)[["elapsed"]]
  cat(sprintf("n %g dims %d rnnd_knn threads %d: %.2f s recall %.4f\n", nrow(data), d, threads, t, recall(nn[rows, ], exact)))
  t <- system.time(nn <- RcppHNSW::hnsw_knn(data, k = k, M = 16, ef_construction = 100, ef = 50, n_threads = threads)$idx)[["elapsed"]]
  cat(sprintf("n %g dims %d hnsw 16/100/50 threads %d: %.2f s recall %.4f\n", nrow(data), d, threads, t, recall(nn[rows, ], exact)))
}
