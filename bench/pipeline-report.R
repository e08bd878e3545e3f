# The tables of bench/README.md from bench/pipeline.csv.
r <- read.csv(file.path("bench", "pipeline.csv"))
r <- r[order(r$data, r$n, r$pipeline, r$threads), ]
f <- function(x, digits = 1) ifelse(is.na(x), "", formatC(x, format = "f", digits = digits))
cat("| data | n | pipeline | threads | search | search s | weights s | graph s | clustering s | total s | clusters | ARI | best ARI (resolution) | recall | peak RSS MB |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(r))) {
  x <- r[i, ]
  cat(sprintf("| %s | %g | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
              x$data, x$n, x$pipeline, x$threads, x$search, f(x$search_s), f(x$weights_s, 2),
              f(x$graph_s, 2), f(x$cluster_s), f(x$total_s), ifelse(is.na(x$clusters), "", x$clusters),
              f(x$ari, 3), ifelse(is.na(x$best_ari), "", sprintf("%.3f (%g)", x$best_ari, x$best_resolution)),
              f(x$recall, 3), f(x$peak_mb, 0)))
}
