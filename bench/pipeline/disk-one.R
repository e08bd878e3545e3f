# One clustering of the HDF5 mixture with a sketch, its points in memory or
# left on disk, in a process of its own; prints one CSV line and saves the
# membership. The peak is that of the call, the data included where it is
# in memory: the process's peak is reset once the data is read. The
# sketch's index is built on one thread (`reproducible = TRUE`), so that
# the two runs can give the same clusters.
#   Rscript bench/pipeline/disk-one.R N SKETCH memory|disk THREADS OUT.rds
args <- commandArgs(TRUE)
n <- as.numeric(args[1])
sketch <- as.numeric(args[2])
where <- args[3]
threads <- as.integer(args[4])
suppressPackageStartupMessages({
  library(HDF5Array)
  library(quorlin)
})
source("bench/data.R")
file <- sprintf("bench/cache/mixture-%g.h5", n)
label <- readRDS(sub("\\.h5$", "-label.rds", file))
x <- HDF5Array(file, "x")
if (where == "memory") x <- as.matrix(x)
invisible(gc())
cat("5", file = "/proc/self/clear_refs")
before <- peak_mb()
set.seed(1)
start <- proc.time()[["elapsed"]]
fit <- withCallingHandlers(
  cluster_points(x, k = 30, sketch = sketch, threads = threads, search = "approximate",
                 reproducible = TRUE),
  message = function(m) {
    message(sprintf("[%6.0f s, %5.0f MB] %s", proc.time()[["elapsed"]] - start, peak_mb(),
                    trimws(conditionMessage(m))))
    invokeRestart("muffleMessage")
  })
seconds <- proc.time()[["elapsed"]] - start
saveRDS(fit$membership, args[5])
cat(sprintf("%s,%.0f,%.0f,%s,%d,%.1f,%.0f,%.0f,%s,%d\n", format(packageVersion("quorlin")), n,
            sketch, where, threads, seconds, before, peak_mb(),
            format(adjusted_rand(fit$membership, label), digits = 4), max(fit$membership)))
