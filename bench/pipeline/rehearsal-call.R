# The whole call on the HDF5 mixture (bench/pipeline/disk-data.R) with a
# sketch, placed on the workers of a BatchtoolsParam with a local back-end,
# which stands in for a scheduler: the parent's peak (VmHWM, reset when the
# call starts), the rows the parent reads from the file over the points'
# number (the workers read each block they place once more), and each
# stage's time, from the verbose lines (logged to
# bench/pipeline/sketch-log/rehearsal-call-RELEASE-N.log).
#   Rscript bench/pipeline/rehearsal-call.R [N] [WORKERS] [SKETCH] [socket|multicore]
# Prints one CSV line.
source("bench/data.R")
list2env(rehearsal_args(), environment())
suppressPackageStartupMessages({
  library(HDF5Array)
  library(quorlin)
})
system2("Rscript", c("bench/pipeline/disk-data.R", format(n)), stdout = FALSE)
file <- sprintf("bench/cache/mixture-%g.h5", n)
label <- readRDS(sub("\\.h5$", "-label.rds", file))
h <- HDF5Array(file, "x")
release <- format(packageVersion("quorlin"))
log <- file.path("bench", "pipeline", "sketch-log", sprintf("rehearsal-call-%s-%g.log", release, n))
seen <- new.env()
seen$rows <- 0
suppressMessages(trace("read_rows", where = asNamespace("quorlin"), print = FALSE,
                       exit = bquote(assign("rows", get("rows", .(seen)) + length(rows),
                                            envir = .(seen)))))
# The registry in the session's temporary directory, not in bench/'s tree.
pool <- BiocParallel::BatchtoolsParam(
  workers, cluster = backend, progressbar = FALSE,
  registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = tempfile()))
invisible(gc())
cat("5", file = "/proc/self/clear_refs")
set.seed(1)
start <- proc.time()[["elapsed"]]
fit <- withCallingHandlers(
  cluster_points(h, k = 30, sketch = size, search = "approximate", BPPARAM = pool),
  message = function(m) {
    cat(sprintf("[%6.0f s, %5.0f MB] %s\n", proc.time()[["elapsed"]] - start, peak_mb(),
                trimws(conditionMessage(m))), file = log, append = TRUE)
    invokeRestart("muffleMessage")
  })
seconds <- proc.time()[["elapsed"]] - start
cat(sprintf("%s,%.0f,%d,%s,%.0f,%.1f,%.0f,%.2f,%.0f,%s,%d\n", release, n, workers, backend,
            size, seconds, peak_mb(), seen$rows / n, as.double(object.size(fit)) / 1e6,
            format(adjusted_rand(fit$membership, label), digits = 4), max(fit$membership)))
