# Benchmark of find_jaccard_coefficients() against its release 0.1.0, the
# literal per-cell algorithm, sparse algebra, and the SNN steps of Seurat and
# bluster. From the package root, with the package installed (and Matrix,
# RANN, Seurat, bluster, igraph):
#   Rscript bench/routine/run.R
# Installs release 0.1.0 from its commit into bench/cache/lib-0.1.0 when it
# is not there, caches the inputs in bench/cache/, and writes
# bench/routine/results.csv, memory.csv and time-per-edge.png.
# Every figure comes from a fresh process (bench/routine/one.R); the package and
# 0.1.0 take turns, two rounds each, so that drift on a shared machine
# reaches both alike. Takes about 40 minutes.
source(file.path("bench", "workloads.R"))
m <- 30
plan <- list(
  ring = c(1e3, 1e4, 5e4, 1e5, 1e6, 3e6, 1e7),
  knn = c(1e3, 1e4, 5e4, 1e5, 1e6),
  uniform = c(1e3, 1e4, 5e4, 1e5, 1e6, 1e7),
  messy = c(1e3, 1e4, 5e4, 1e5, 1e6)
)
literal_max <- 5e4
peer_max <- 1e5  # sparse algebra, Seurat and bluster
reps_for <- function(n) if (n <= 1e5) 7 else if (n <= 1e6) 3 else 1

source(file.path("bench", "release.R"))
lib_010 <- install_release("fc330e3", file.path("bench", "cache", "lib-0.1.0"))

run <- function(method, kind, n, reps) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path("bench", "routine", "one.R"), method, kind,
                   format(n, scientific = FALSE), reps), stdout = TRUE)
  line <- strsplit(grep("^result,", out, value = TRUE), ",", fixed = TRUE)[[1]]
  list(seconds = as.numeric(strsplit(line[5], ";", fixed = TRUE)[[1]]),
       pairs = as.numeric(line[6]), checksum = if (length(line) > 6) line[7] else "")
}

# Rows are added to results.csv as they are measured; a run that was stopped
# goes on where it stopped (remove the file to start afresh).
results_file <- file.path("bench", "routine", "results.csv")
done <- if (file.exists(results_file)) read.csv(results_file) else NULL
for (kind in names(plan)) {
  for (n in plan[[kind]]) {
    if (any(done$workload == kind & done$n == n)) next
    invisible(workload(kind, n, m))  # made and cached before any timing
    peers <- c(if (n <= literal_max) "literal",
               if (n <= peer_max && kind != "messy") c("sparse", "seurat", "bluster"))
    seconds <- list()
    pairs <- list()
    checksum <- list()
    for (round in 1:2) {
      for (method in c("package", "0.1.0", if (round == 1) peers)) {
        r <- run(method, kind, n, if (method %in% peers) 1 else reps_for(n))
        seconds[[method]] <- c(seconds[[method]], r$seconds)
        pairs[[method]] <- r$pairs
        if (nzchar(r$checksum)) checksum[[method]] <- c(checksum[[method]], r$checksum)
      }
    }
    # Every table must be the package's, byte for byte.
    for (method in names(checksum)) {
      if (!all(checksum[[method]] == checksum$package[1])) {
        stop(sprintf("%s differs from the package on %s, n = %g", method, kind, n))
      }
    }
    for (method in names(seconds)) {
      s <- seconds[[method]]
      row <- data.frame(
        workload = kind, n = n, method = method, runs = length(s),
        seconds = median(s), min = min(s), max = max(s),
        ns_per_edge = median(s) / (n * m) * 1e9, pairs = pairs[[method]])
      done <- rbind(done, row)
      write.csv(done, results_file, row.names = FALSE)
      message(sprintf("%-8s n = %-8g %-8s %9.4f s %8.1f ns/edge", kind, n, method,
                      median(s), median(s) / (n * m) * 1e9))
    }
  }
}
# Pairs that a stopped run did not record are counted now.
for (r in which(is.na(done$pairs))) {
  done$pairs[r] <- run(done$method[r], done$workload[r], done$n[r], 1)$pairs
}
write.csv(done, results_file, row.names = FALSE)

# Seurat's weight of every kNN edge equals the package's on duplicate-free
# rows (bluster's graph weighs differently).
for (kind in c("knn", "ring")) {
  x <- workload(kind, 1e4, m)
  ours <- quorlin::find_jaccard_coefficients(x)
  snn <- Seurat:::ComputeSNN(x, prune = 0)
  stopifnot(identical(snn[ours[, 1:2]], ours[, 3]))
}
cat("Seurat's weights of the kNN edges are identical to the package's.\n")

source(file.path("bench", "routine", "report.R"))
# Memory is measured once; remove bench/routine/memory.csv to measure it again.
if (!file.exists(file.path("bench", "routine", "memory.csv"))) source(file.path("bench", "routine", "memory.R"))
