# Tables, targets and the figure from bench/routine/results.csv; run by bench/routine/run.R, or
# alone: Rscript bench/routine/report.R
results <- read.csv(file.path("bench", "routine", "results.csv"))
results <- results[order(match(results$workload, c("ring", "knn", "uniform", "messy")),
                         results$n), ]
m <- 30
ours <- results[results$method == "package", ]
key <- function(d) paste(d$workload, d$n)
per_method <- function(method) {
  d <- results[results$method == method, ]
  d$seconds[match(key(ours), key(d))]
}
table <- data.frame(
  workload = ours$workload, n = ours$n, runs = ours$runs,
  seconds = signif(ours$seconds, 3), ns_per_edge = round(ours$ns_per_edge, 1),
  vs_0.1.0 = round(ours$seconds / per_method("0.1.0"), 3),
  literal_x = round(per_method("literal") / ours$seconds),
  sparse_x = round(per_method("sparse") / ours$seconds),
  seurat_x = round(per_method("seurat") / ours$seconds),
  bluster_x = round(per_method("bluster") / ours$seconds)
)
cat("\nMedian seconds per call of the package (m = 30), its time as a share of",
    "0.1.0's, and how many times faster it is than each peer:\n")
print(table, row.names = FALSE)

peers <- results[results$method %in% c("seurat", "bluster"), ]
if (nrow(peers) > 0) {
  cat("\nPairs stored by the SNN graphs of Seurat and bluster, against the",
      "package's one edge per cell:\n")
  print(peers[, c("workload", "n", "method", "seconds", "pairs")], row.names = FALSE)
}

ns <- function(kind, size, method = "package") {
  d <- results[results$workload == kind & results$n == size & results$method == method, ]
  if (nrow(d) == 0) NA else d$ns_per_edge
}
ratio <- function(kind, size) ns(kind, size) / ns(kind, size, "0.1.0")
targets <- data.frame(
  target = c("ring: ns/edge at 1e7 over 1e4 (at most 2.5)",
             "ring: ns/edge at 1e6 over 1e4 (at most 1.8)",
             "ring 1e6: time over 0.1.0 (at most 0.5)",
             "kNN 1e6: time over 0.1.0 (at most 0.5)",
             "ring 1e7: time over 0.1.0 (at most 0.25)",
             "worst time over 0.1.0, any workload and n (at most 1.05)"),
  measured = round(c(ns("ring", 1e7) / ns("ring", 1e4), ns("ring", 1e6) / ns("ring", 1e4),
                     ratio("ring", 1e6), ratio("knn", 1e6), ratio("ring", 1e7),
                     max(table$vs_0.1.0, na.rm = TRUE)), 3)
)
cat("\nTargets:\n")
print(targets, row.names = FALSE)

kinds <- c(ring = "ring (kNN-like)", knn = "kNN (RANN)", uniform = "uniform random",
           messy = "duplicates and halves")
png(file.path("bench", "routine", "time-per-edge.png"), width = 1600, height = 480, res = 120)
par(mfrow = c(1, 4), mar = c(4.5, 4.5, 3, 1))
colours <- c(package = "#1b7837", "0.1.0" = "#762a83", sparse = "#2166ac",
             seurat = "#e08214", bluster = "#b2182b")
labels <- c(package = "quorlin 0.2.0", "0.1.0" = "quorlin 0.1.0",
            sparse = "sparse algebra", seurat = "Seurat SNN", bluster = "bluster SNN")
shown <- results[results$method %in% names(colours), ]
for (kind in names(kinds)) {
  plot(NULL, log = "xy", xlim = c(1e3, 1e7), ylim = range(shown$ns_per_edge),
       xaxt = "n", xlab = "rows n (m = 30 neighbours each)", ylab = "time per edge (ns)",
       main = kinds[[kind]])
  axis(1, at = 10^(3:7), labels = c("1e3", "1e4", "1e5", "1e6", "1e7"))
  for (method in names(colours)) {
    s <- shown[shown$workload == kind & shown$method == method, ]
    if (nrow(s) > 0) lines(s$n, s$ns_per_edge, type = "b", pch = 19, lwd = 2,
                           col = colours[[method]])
  }
  if (kind == "ring") legend("topleft", legend = labels, col = colours, lwd = 2,
                             pch = 19, bty = "n", cex = 0.85)
}
invisible(dev.off())
