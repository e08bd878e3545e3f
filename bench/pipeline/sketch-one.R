# One clustering of one data set with or without a sketch, in a process of
# its own; prints one CSV line. The peak is that of the call, the data
# included: the process's peak is reset once the data is made.
#   Rscript bench/pipeline/sketch-one.R DATA N SKETCH|full THREADS [LIBRARY]
# LIBRARY: where an earlier release is installed (bench/release.R); the
# release in R's own library by default.
args <- commandArgs(TRUE)
name <- args[1]
n <- as.numeric(args[2])
sketch <- if (args[3] == "full") NULL else as.numeric(args[3])
threads <- as.integer(args[4])
lib <- if (length(args) >= 5) args[5] else NULL
suppressPackageStartupMessages(library(quorlin, lib.loc = lib))
release <- format(utils::packageVersion("quorlin", lib.loc = lib))
source("bench/data.R")
d <- bench_data(name, n)
invisible(gc())
# Linux resets the peak to the present size.
cat("5", file = "/proc/self/clear_refs")
set.seed(1)
start <- proc.time()[["elapsed"]]
said <- character()
outcome <- "done"
fit <- withCallingHandlers(
  tryCatch(cluster_points(d$x, k = 30, sketch = sketch, threads = threads,
                          search = "approximate"),
           quorlin_error_memory = function(e) {
             outcome <<- "refused"
             message(conditionMessage(e))
             NULL
           }),
  message = function(m) {
    said <<- c(said, conditionMessage(m))
    message(sprintf("[%6.0f s, %5.0f MB] %s", proc.time()[["elapsed"]] - start, peak_mb(),
                    trimws(conditionMessage(m))))
    invokeRestart("muffleMessage")
  })
seconds <- proc.time()[["elapsed"]] - start
peak <- peak_mb()
rare <- d$label == 21
ari <- f1 <- clusters <- NA
if (!is.null(fit)) {
  ari <- adjusted_rand(fit$membership, d$label)
  clusters <- max(fit$membership)
  if (any(rare)) {
    f1 <- max(vapply(unique(fit$membership[rare]), function(c) {
      2 * sum(fit$membership[rare] == c) / (sum(rare) + sum(fit$membership == c))
    }, 0))
  }
}
cat(sprintf("%s,%s,%.0f,%s,%d,%s,%.1f,%.0f,%s,%s,%s,%d\n", release, name, n, args[3], threads,
            outcome,
            seconds, peak, format(ari, digits = 4), format(f1, digits = 3), clusters,
            sum(rare)))
