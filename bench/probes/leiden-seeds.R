# Leiden against Louvain on Satellite over ten seeds. Rscript bench/probes/leiden-seeds.R
source("bench/data.R"); suppressPackageStartupMessages(library(quorlin))
d <- bench_data("satellite", 6435)
set.seed(1); fit <- cluster_points(d$x, k = 30, verbose = FALSE)
for (method in c("leiden", "louvain")) for (r in c(0.25, 0.5, 1)) {
  a <- vapply(1:10, function(s) { set.seed(s); adjusted_rand(recluster(fit, r, method = method, verbose = FALSE)$membership, d$label) }, 0)
  cat(sprintf("%s %.2f mean %.3f sd %.3f max %.3f\n", method, r, mean(a), sd(a), max(a)))
}
