# How many nearest sketch points should vote: on the 20-group mixture at
# 1e6 x 30 with a sketch of 5e4 (the package's, and a uniform sample), the
# adjusted Rand of the sketch's own clusters, and of all points placed by
# 1, 5, 15 or 30 votes (HNSW, ef the larger of 16 and the votes), with the
# placing's time on 4 threads.
#   Rscript bench/probes/sketch-votes.R
# Writes bench/probes/sketch-votes.txt.
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
d <- bench_data("mixture20", 1e6)
q <- asNamespace("quorlin")
out <- character()
say <- function(...) {
  line <- paste0(...)
  message(line)
  out <<- c(out, line)
}
defaults <- list(votes = q$sketch_votes, ef = q$sketch_ef)
for (choice in c("mixed", "uniform")) {
  if (choice == "uniform") {
    utils::assignInNamespace("sketch_rows", function(points, size) {
      sort(sample.int(nrow(points), size))
    }, "quorlin")
  }
  set.seed(1)
  fit <- cluster_points(d$x, k = 30, threads = 4, search = "approximate", verbose = FALSE,
                        sketch = 5e4)
  rows <- fit$sketch$rows
  clusters <- fit$membership[rows]
  say(sprintf("%s sketch: its own clusters ARI %.4f", choice, adjusted_rand(clusters, d$label[rows])))
  for (votes in c(1, 5, 15, 30)) {
    utils::assignInNamespace("sketch_votes", as.integer(votes), "quorlin")
    utils::assignInNamespace("sketch_ef", as.integer(max(16, votes)), "quorlin")
    t <- system.time(nearest <- q$nearest_sketch(d$x, rows, "approximate", 4,
                                                 function(...) NULL))[["elapsed"]]
    by <- q$carry_clusters(clusters, list(rows = rows, nearest = nearest))
    say(sprintf("  votes %2d: ARI %.4f (%.1f s)", votes, adjusted_rand(by, d$label), t))
  }
  utils::assignInNamespace("sketch_votes", defaults$votes, "quorlin")
  utils::assignInNamespace("sketch_ef", defaults$ef, "quorlin")
}
writeLines(out, file.path("bench", "probes", "sketch-votes.txt"))
