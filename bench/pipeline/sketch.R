# Ten million cells: cluster_points() with a sketch of 2e5 on 1e7 x 30
# points (the 20-group mixture, and the same with a rare group of 0.05 %),
# the full path at 1e7 (refused for lack of memory on a 24 GB machine), and
# at 1e6 the sketch against the full graph on the mixture with a rare group
# of 0.1 %. Each run in a fresh process (sketch-one.R), one after another,
# on 4 threads.
#   Rscript bench/pipeline/sketch.R
# Needs quorlin, RcppHNSW and igraph installed. Writes
# bench/pipeline/sketch.csv, and each run's messages with their times and
# the peak so far to bench/pipeline/sketch-log/.
jobs <- list(
  c("mixture20", 1e7, "2e5"), c("rare05", 1e7, "2e5"), c("rare05", 1e7, "full"),
  c("rare", 1e6, "full"), c("rare", 1e6, "1e5"), c("rare", 1e6, "5e4")
)
csv <- file.path("bench", "pipeline", "sketch.csv")
logs <- file.path("bench", "pipeline", "sketch-log")
dir.create(logs, showWarnings = FALSE)
writeLines("data,n,sketch,threads,outcome,seconds,peak_mb,ari,rare_f1,clusters,rare_points", csv)
for (job in jobs) {
  log <- file.path(logs, sprintf("%s-%s-%s.txt", job[1], job[2], job[3]))
  out <- system2("Rscript", c("bench/pipeline/sketch-one.R", job[1],
                              format(as.numeric(job[2]), scientific = FALSE), job[3], "4"),
                 stdout = TRUE, stderr = log)
  line <- utils::tail(out, 1)
  if (!length(line)) line <- paste(c(job, "4", "failed"), collapse = ",")
  cat(line, "\n", sep = "", file = csv, append = TRUE)
  message(line)
}
