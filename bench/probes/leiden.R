# Leiden (the default) against Louvain on the same graphs: adjusted Rand
# index with the known groups at resolutions 0.25 to 2, and the time of one
# clustering. Rscript bench/probes/leiden.R
source("bench/data.R")
suppressPackageStartupMessages(library(quorlin))
sets <- list(c("mixture", 1e4), c("mixture", 1e5), c("satellite", 6435))
resolutions <- c(0.25, 0.5, 1, 2)
cat("| data | n | method | ARI at 0.25 | 0.5 | 1 | 2 | best | seconds at 1 |\n|---|---|---|---|---|---|---|---|---|\n")
for (s in sets) {
  d <- bench_data(s[1], as.numeric(s[2]))
  set.seed(1)
  fit <- cluster_points(d$x, k = 30, verbose = FALSE)
  for (method in c("leiden", "louvain")) {
    ari <- vapply(resolutions, function(r) {
      set.seed(1)
      adjusted_rand(recluster(fit, r, method = method, verbose = FALSE)$membership, d$label)
    }, 0)
    set.seed(1)
    t <- system.time(recluster(fit, 1, method = method, verbose = FALSE))[["elapsed"]]
    cat(sprintf("| %s | %g | %s | %s | %.3f | %.2f |\n", s[1], nrow(d$x), method,
                paste(sprintf("%.3f", ari), collapse = " | "), max(ari), t))
  }
}
