# The call on 1e5 x 30 (and 1e5 x 5, the exact search) on 4 threads with
# two installs in turn, each case a fresh process: the call's time, the
# time 0.9.0's recomputation of the distances took (its code, below), and
# how far the result's distances lie from those recomputed in double
# precision on the same neighbours.
#   Rscript bench/pipeline/distances.R OLD_LIBRARY NEW_LIBRARY [ROUNDS]
# Appends a line a case to bench/pipeline/distances.csv.
args <- commandArgs(TRUE)
if (identical(args[1], "--one")) {
  source("bench/data.R")
  dims <- as.integer(args[3])
  x <- mixture(1e5, dims = dims)$x
  library(quorlin)
  set.seed(1)
  took <- system.time(fit <- cluster_points(x, k = 30, threads = 4, verbose = FALSE))
  # 0.9.0's distances: from the points, after the search.
  recomputed <- function(points, nn) {
    distances <- matrix(0, nrow(nn), ncol(nn))
    for (rows in split(seq_len(nrow(nn)), ceiling(seq_len(nrow(nn)) / 16384))) {
      x <- points[rows, , drop = FALSE]
      for (j in seq_len(ncol(nn))) {
        distances[rows, j] <- sqrt(rowSums((x - points[nn[rows, j], , drop = FALSE])^2))
      }
    }
    distances
  }
  again <- system.time(d <- recomputed(x, fit$neighbours))
  off <- abs(unname(fit$distances) - d) / pmax(d, .Machine$double.xmin)
  cat(sprintf("%s,%d,%.3f,%.2f,%.2f,%.3g,%.4f\n", args[2], dims, fit$recall,
              took[["elapsed"]], again[["elapsed"]], max(off), mean(off == 0)))
  quit()
}
rounds <- if (length(args) > 2) as.integer(args[3]) else 3
csv <- file.path("bench", "pipeline", "distances.csv")
if (!file.exists(csv)) {
  writeLines("install,dims,recall,call_s,recompute_s,max_relative_off,share_identical,run", csv)
}
stamp <- format(Sys.time(), "%Y-%m-%d %H:%M")
for (round in seq_len(rounds)) {
  for (dims in c(30, 5)) {
    for (lib in args[1:2]) {
      line <- system2("Rscript", c("bench/pipeline/distances.R", "--one", lib, dims),
                      stdout = TRUE, stderr = FALSE, env = paste0("R_LIBS=", lib))
      cat(line, ",", stamp, "\n", sep = "", file = csv, append = TRUE)
      message(line)
    }
  }
}
