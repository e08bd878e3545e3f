# How a sketch should be chosen: a geometric sketch alone (one point from
# each of as many boxes of space), a uniform sample of the same size, and
# the package's choice (half each), against the full graph, on the
# 20-group mixture with a rare 21st group of 0.1 %: the adjusted Rand
# against the groups, the rare group's F1 (against its best matching
# cluster), its points in the sketch, and the time; and the breadth `ef`
# of the queries that place the other points, by the share of points whose
# cluster differs from exact placing.
#   Rscript bench/probes/sketch.R [n] [sizes, comma-separated]
# Writes bench/probes/sketch.txt.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args) > 0) as.numeric(args[1]) else 1e5
sizes <- if (length(args) > 1) as.numeric(strsplit(args[2], ",")[[1]]) else c(5e3, 1e4, 2e4)
source("bench/data.R")
d <- bench_data("rare", n)
rare <- d$label == 21
f1 <- function(membership) {
  best <- max(vapply(unique(membership[rare]), function(c) {
    hit <- sum(membership[rare] == c)
    2 * hit / (sum(rare) + sum(membership == c))
  }, 0))
  best
}
q <- asNamespace("quorlin")
geometric <- q$box_sketch
uniform <- function(points, size) sort(sample.int(nrow(points), size))
# Half of the sketch from the boxes, half uniform among the other points.
mixed <- q$sketch_rows
choices <- list(geometric = geometric, uniform = uniform, mixed = mixed)
out <- character()
row <- function(what, fit, seconds) {
  line <- sprintf("%-28s ARI %.4f  rare F1 %.3f  rare in sketch %5s  clusters %3d  %6.1f s",
                  what, adjusted_rand(fit$membership, d$label), f1(fit$membership),
                  if (is.null(fit$sketch)) "-" else sum(rare[fit$sketch$rows]),
                  max(fit$membership), seconds)
  message(line)
  out <<- c(out, line)
}
run <- function(what, ...) {
  set.seed(1)
  start <- proc.time()[["elapsed"]]
  fit <- cluster_points(d$x, k = 30, threads = 4, search = "approximate", verbose = FALSE, ...)
  row(what, fit, proc.time()[["elapsed"]] - start)
  fit
}
full <- run("full graph")
for (size in sizes) {
  for (choice in names(choices)) {
    utils::assignInNamespace("sketch_rows", choices[[choice]], "quorlin")
    fit <- run(sprintf("%s sketch %g", choice, size), sketch = size)
  }
}
utils::assignInNamespace("sketch_rows", mixed, "quorlin")
# Placing: the clusters of the last sketch carried by HNSW at
# several ef, against carrying them by the exact nearest sketch points.
set.seed(1)
fit <- cluster_points(d$x, k = 30, threads = 4, search = "approximate", verbose = FALSE,
                      sketch = sizes[length(sizes)])
rows <- fit$sketch$rows
clusters <- fit$membership[rows]
exact <- q$nearest_sketch(d$x, rows, "exact", 4, function(...) NULL)
by_exact <- q$carry_clusters(clusters, list(rows = rows, nearest = exact))
# With 5 votes, so that ef below the package's 30 votes counts.
utils::assignInNamespace("sketch_votes", 5L, "quorlin")
for (ef in c(5, 8, 16, 32)) {
  utils::assignInNamespace("sketch_ef", as.integer(ef), "quorlin")
  start <- proc.time()[["elapsed"]]
  nearest <- q$nearest_sketch(d$x, rows, "approximate", 4, function(...) NULL)
  seconds <- proc.time()[["elapsed"]] - start
  by_hnsw <- q$carry_clusters(clusters, list(rows = rows, nearest = nearest))
  line <- sprintf("placing at ef %2d: %.5f of the points differ from exact placing, %.1f s",
                  ef, mean(by_hnsw != by_exact), seconds)
  message(line)
  out <- c(out, line)
}
writeLines(c(sprintf("n %g, rare group %d points (%.2f %%)", n, sum(rare), 100 * mean(rare)), out),
           file.path("bench", "probes", "sketch.txt"))
