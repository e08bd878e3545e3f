# One method on one workload in a fresh process, for bench/routine/run.R:
#   Rscript bench/routine/one.R METHOD KIND N REPS
# Prints a line "result,<method>,<kind>,<n>,<seconds of each call, ;-separated>,
# <pairs stored>,<checksum of the table>".
args <- commandArgs(trailingOnly = TRUE)
method <- args[1]
kind <- args[2]
n <- as.numeric(args[3])
reps <- as.integer(args[4])
if (method == "0.1.0") .libPaths(c(file.path("bench", "cache", "lib-0.1.0"), .libPaths()))
source(file.path("bench", "workloads.R"))
source(file.path("bench", "routine", "methods.R"))
x <- workload(kind, n)
f <- methods[[method]]
# Loading packages and compiling the literal form are not timed.
invisible(f(ring_neighbours(100, ncol(x))))
# Small inputs run several calls per sample, so that a sample lasts tens of
# milliseconds.
inner <- if (method %in% c("package", "0.1.0")) max(1, ceiling(1e7 / length(x))) else 1
seconds <- numeric(reps)
for (r in seq_len(reps)) {
  out <- NULL
  invisible(gc())
  seconds[r] <- system.time(for (i in seq_len(inner)) out <- f(x))[["elapsed"]] / inner
}
# Tables are compared through a checksum of their bytes: all of them up to
# 3e7 edges, three blocks of rows beyond.
checksum <- ""
if (is.matrix(out)) {
  rows <- nrow(out)
  keep <- if (rows <= 3e7) seq_len(rows) else
    c(1:1e6, rows %/% 2 + 1:1e6, rows - 1e6 + 1:1e6)
  file <- tempfile()
  writeBin(as.vector(out[keep, ]), file)
  checksum <- unname(tools::md5sum(file))
  unlink(file)
}
cat(sprintf("result,%s,%s,%.0f,%s,%.0f,%s\n", method, kind, n,
            paste(sprintf("%.6g", seconds), collapse = ";"),
            stored_pairs(method, out), checksum))
