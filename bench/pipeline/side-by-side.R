# Two pipelines on one data set at the same time, each in a fresh process
# (one.R), so that what else runs on the machine weighs on both alike.
#   Rscript bench/pipeline/side-by-side.R PIPELINE RIVAL DATA N [THREADS]
# Appends their two lines to bench/pipeline/side-by-side.csv.
args <- commandArgs(TRUE)
threads <- if (length(args) > 4) args[5] else "4"
csv <- file.path("bench", "pipeline", "side-by-side.csv")
if (!file.exists(csv)) {
  writeLines(paste("pipeline,data,n,threads,search,search_s,weights_s,graph_s,cluster_s,total_s",
                   "clusters,ari,best_ari,best_resolution,recall,peak_mb,run", sep = ","), csv)
}
source("bench/data.R")
invisible(truth(args[3], as.numeric(args[4])))
run <- function(pipeline) {
  out <- system2("Rscript", c("bench/pipeline/one.R", pipeline, args[3], args[4], threads, "1"),
                 stdout = TRUE, stderr = FALSE)
  grep(sprintf("^%s,", pipeline), out, value = TRUE)
}
stamp <- format(Sys.time(), "%Y-%m-%d %H:%M")
for (line in parallel::mclapply(args[1:2], run, mc.cores = 2, mc.preschedule = FALSE)) {
  cat(line, ",", stamp, "\n", sep = "", file = csv, append = TRUE)
  message(line)
}
