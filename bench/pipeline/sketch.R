# Ten million cells: cluster_points() with a sketch of 2e5 on 1e7 x 30
# points (the 20-group mixture, and the same with a rare group of 0.05 %),
# the full path at 1e7 (refused for lack of memory on a 24 GB machine), and
# at 1e6 the sketch against the full graph on the mixture with a rare group
# of 0.1 %. Each run in a fresh process (sketch-one.R), one after another,
# on 4 threads.
#   Rscript bench/pipeline/sketch.R [--vs COMMIT] [--only DATA-N-SKETCH ...]
# Needs quorlin, RcppHNSW and igraph installed. With --vs, each job runs
# for this release and for the release at COMMIT (installed from its commit
# by bench/release.R) at the same time, in two fresh processes, so that
# both see the same load. Appends to bench/pipeline/sketch.csv, and writes
# each run's messages with their times and the peak so far to
# bench/pipeline/sketch-log/.
source("bench/release.R")
args <- commandArgs(TRUE)
jobs <- list(
  c("mixture20", 1e7, "2e5"), c("rare05", 1e7, "2e5"), c("rare05", 1e7, "full"),
  c("rare", 1e6, "full"), c("rare", 1e6, "1e5"), c("rare", 1e6, "5e4")
)
vs <- if ("--vs" %in% args) args[match("--vs", args) + 1]
only <- if ("--only" %in% args) args[-seq_len(match("--only", args))]
if (length(only)) {
  jobs <- Filter(function(job) {
    paste(job[1], format(as.numeric(job[2]), scientific = FALSE), job[3], sep = "-") %in% only
  }, jobs)
}
libraries <- list(this = NULL)
if (!is.null(vs)) libraries$older <- install_release(vs, file.path("bench", "cache", paste0("lib-", vs)))
csv <- file.path("bench", "pipeline", "sketch.csv")
logs <- file.path("bench", "pipeline", "sketch-log")
dir.create(logs, showWarnings = FALSE)
header <- "release,data,n,sketch,threads,outcome,seconds,peak_mb,ari,rare_f1,clusters,rare_points"
if (!file.exists(csv)) writeLines(header, csv)
for (job in jobs) {
  n <- format(as.numeric(job[2]), scientific = FALSE)
  runs <- lapply(names(libraries), function(which) {
    log <- file.path(logs, sprintf("%s-%s-%s-%s.txt", job[1], job[2], job[3], which))
    out <- tempfile()
    list(out = out, pid = sys::exec_background("Rscript", c(
      "bench/pipeline/sketch-one.R", job[1], n, job[3], "4", libraries[[which]]),
      std_out = out, std_err = log))
  })
  for (run in runs) {
    sys::exec_status(run$pid)
    line <- utils::tail(readLines(run$out), 1)
    if (!length(line)) line <- paste(c("?", job, "4", "failed"), collapse = ",")
    cat(line, "\n", sep = "", file = csv, append = TRUE)
    message(line)
  }
}
