# Benchmark of find_jaccard_coefficients() against the literal per-cell
# algorithm and the sparse-algebra approach. From the package root, with the
# package installed:
#   Rscript bench/bench.R
# Writes bench/results.csv and bench/time-per-edge.png and prints the tables.
# Inputs are cached in bench/cache/ (the kNN search at n = 1e6 takes minutes).
source(file.path("bench", "workloads.R"))
source(file.path("bench", "methods.R"))

m <- 30
sizes <- c(1e4, 5e4, 1e6)
kinds <- c(uniform = "uniform random", knn = "kNN graph", messy = "duplicates and halves")
literal_max <- 5e4
sparse_max <- c(uniform = 5e4, knn = 1e6, messy = 0)  # needs duplicate-free rows

# Median over reps samples, each the mean of inner calls.
median_seconds <- function(f, x, reps, inner = 1) {
  samples <- vapply(seq_len(reps), function(i) {
    system.time(for (j in seq_len(inner)) f(x))[["elapsed"]] / inner
  }, 0)
  median(samples)
}

rows <- list()
for (kind in names(kinds)) {
  for (n in sizes) {
    x <- workload(kind, n, m)
    edges <- n * m
    ours <- methods$package(x)
    # Every table is checked against the literal form before anything is
    # timed; past literal_max on a few blocks of rows.
    if (n <= literal_max) {
      stopifnot(identical(ours, literal_jaccard(x)))
    } else {
      for (first in c(1, n / 2, n - 999)) {
        block <- (first - 1) * m + seq_len(1000 * m)
        stopifnot(identical(ours[block, ], literal_jaccard(x, first, first + 999)))
      }
    }
    run <- c("package", if (n <= literal_max) "literal",
             if (n <= sparse_max[[kind]]) "sparse")
    if ("sparse" %in% run) stopifnot(identical(ours, sparse_jaccard(x)))
    rm(ours)
    for (method in run) {
      seconds <- if (method == "package") {
        # Enough calls per sample to measure tens of milliseconds.
        median_seconds(methods$package, x, reps = if (edges >= 1e7) 3 else 7,
                       inner = max(1, ceiling(2e6 / edges)))
      } else {
        median_seconds(methods[[method]], x, reps = 3)
      }
      rows[[length(rows) + 1]] <- data.frame(
        workload = kind, n = n, method = method, seconds = seconds,
        ns_per_edge = seconds / edges * 1e9)
      message(sprintf("%-8s n = %-7g %-8s %9.4f s %9.1f ns/edge", kind, n, method,
                      seconds, seconds / edges * 1e9))
    }
  }
}
results <- do.call(rbind, rows)
write.csv(results, file.path("bench", "results.csv"), row.names = FALSE)

# Tables.
wide <- reshape(results[, c("workload", "n", "method", "seconds")],
                idvar = c("workload", "n"), timevar = "method", direction = "wide")
names(wide) <- sub("seconds.", "", names(wide), fixed = TRUE)
wide$package_ns_per_edge <- wide$package / (wide$n * m) * 1e9
wide$vs_literal <- wide$literal / wide$package
wide$vs_sparse <- wide$sparse / wide$package
cat("\nMedian seconds per call (m = 30), speed-up of the package:\n")
print(format(wide, digits = 3), row.names = FALSE)
knn <- results[results$workload == "knn" & results$method == "package", ]
cat(sprintf("\nkNN time per edge, n = 1e6 over n = 1e4: %.2f\n",
            knn$ns_per_edge[knn$n == 1e6] / knn$ns_per_edge[knn$n == 1e4]))

# Figure: time per edge against n, log scales.
png(file.path("bench", "time-per-edge.png"), width = 1500, height = 520, res = 120)
par(mfrow = c(1, 3), mar = c(4.5, 4.5, 3, 1))
colours <- c(package = "#1b7837", literal = "#b2182b", sparse = "#2166ac")
labels <- c(package = "quorlin", literal = "literal per-cell form",
            sparse = "sparse algebra (Matrix)")
range_ns <- range(results$ns_per_edge)
for (kind in names(kinds)) {
  plot(NULL, log = "xy", xlim = range(sizes), ylim = range_ns, xaxt = "n",
       xlab = "rows n (m = 30 neighbours each)", ylab = "time per edge (ns)",
       main = kinds[[kind]])
  axis(1, at = sizes, labels = c("1e4", "5e4", "1e6"))
  for (method in names(colours)) {
    s <- results[results$workload == kind & results$method == method, ]
    if (nrow(s) > 0) lines(s$n, s$ns_per_edge, type = "b", pch = 19, lwd = 2,
                           col = colours[[method]])
  }
  if (kind == "uniform") legend("right", legend = labels, col = colours, lwd = 2,
                                pch = 19, bty = "n")
}
invisible(dev.off())

source(file.path("bench", "memory.R"))
