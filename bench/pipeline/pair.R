# The 1e6 row on 4 threads again, this release and release 0.3.0 in turn
# (A B A B ...), each alone on the machine, so that the ratio of their
# totals does not depend on what else runs (bench/pipeline/run.R runs three
# pipelines at a time). The best adjusted Rand is taken at resolution 2
# alone, where both had it. Rscript bench/pipeline/pair.R [rounds]
args <- commandArgs(TRUE)
rounds <- if (length(args)) as.integer(args[1]) else 1
csv <- file.path("bench", "pipeline", "pair.csv")
if (!file.exists(csv)) {
  writeLines(paste("round,pipeline,data,n,threads,search,search_s,weights_s,graph_s,cluster_s",
                   "total_s,clusters,ari,best_ari,best_resolution,recall,peak_mb", sep = ","), csv)
}
for (round in seq_len(rounds)) {
  for (pipeline in c("quorlin-approximate", "quorlin-0.3.0-approximate")) {
    out <- system2("Rscript", c("bench/pipeline/one.R", pipeline, "mixture", "1000000", "4", "2"),
                   stdout = TRUE, stderr = FALSE)
    line <- grep(sprintf("^%s,", pipeline), out, value = TRUE)
    cat(round, ",", line, "\n", sep = "", file = csv, append = TRUE)
    message(round, ",", line)
  }
}
