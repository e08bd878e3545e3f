# The vote alone (carry_clusters()) on nearest sketch points in an HDF5
# file: N points, a sketch of 2e5 in 20 clusters, a fifth of the points
# among sketch points of several clusters, the rest among one's; in
# blocks of BLOCK rows, each block's garbage freed by a young collection
# (as shipped) or a full one. The peak is over the process's size before
# the vote (VmHWM, reset). The file is made once in bench/cache/.
#   Rscript bench/pipeline/vote.R [N] [BLOCK] [young|full]
suppressPackageStartupMessages({
  library(HDF5Array)
  library(quorlin)
})
source("bench/data.R")
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e7
block <- if (length(args) >= 2) as.numeric(args[2]) else 2^16
collection <- if (length(args) >= 3) args[3] else "young"
q <- asNamespace("quorlin")
s <- 2e5
per <- 1e6
file <- sprintf("bench/cache/vote-%g.h5", n)
if (!file.exists(file)) {
  set.seed(1)
  for (b in seq_len(ceiling(n / per))) {
    i <- (b - 1) * per + seq_len(min(per, n - (b - 1) * per))
    nn <- outer(i %% s, 0:29, "+") %% s + 1
    mixed <- which(i %% 5 == 0)
    nn[mixed, ] <- sample.int(s, length(mixed) * 30, TRUE)
    storage.mode(nn) <- "integer"
    writeHDF5Array(nn, file, sprintf("b%d", b), chunkdim = c(16384L, 30L), level = 1)
  }
}
nearest <- do.call(rbind, lapply(seq_len(ceiling(n / per)),
                                 function(b) HDF5Array(file, sprintf("b%d", b))))
if (collection == "full") {
  assignInNamespace("collect_young", function() invisible(gc(verbose = FALSE)), "quorlin")
}
sketch <- list(nearest = nearest, rows = as.integer(seq(1, n, by = n / s)))
membership <- rep(1:20, each = s / 20)
invisible(gc())
status <- function(key) {
  line <- grep(key, readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("\\D", "", line)) / 1024
}
before <- status("^VmRSS")
cat("5", file = "/proc/self/clear_refs")
seconds <- system.time(voted <- q$carry_clusters(membership, sketch, block))[["elapsed"]]
cat(sprintf("%s,%.0f,%.0f,%s,%.1f,%.0f,%.0f\n", format(packageVersion("quorlin")), n, block,
            collection, seconds, before, peak_mb() - before))
