# Points to clusters, the whole job, side by side: this package (defaults,
# approximate and exact search, 1 and 4 threads), Seurat and bluster, each
# run in a fresh process (bench/pipeline/one.R). A run is stopped after 30
# minutes, its sweep over resolutions included; the report marks totals over
# 15 minutes. The defaults (search = "auto", one thread) stand for the
# approximate search on one thread where "auto" picks it, as it does on all
# of these data sets.
# Rscript bench/pipeline/run.R [JOBS]   JOBS pipelines run at a time (default 3)
# Writes bench/pipeline/results.csv, then bench/pipeline/report.R prints the table of
# bench/README.md and draws bench/pipeline/pipeline.png from it.
source("bench/data.R")
args <- commandArgs(TRUE)
jobs_at_once <- if (length(args)) as.integer(args[1]) else 3
limit <- 1800

sets <- data.frame(name = c("mixture", "mixture", "mixture", "satellite"),
                   n = c(1e4, 1e5, 1e6, 6435))
pipelines <- data.frame(
  pipeline = c("quorlin-auto", "quorlin-approximate",
               "quorlin-exact", "quorlin-exact",
               "quorlin-0.3.0-auto", "quorlin-0.3.0-approximate", "seurat", "bluster"),
  threads = c(1, 4, 1, 4, 1, 4, 1, 1))
jobs <- merge(sets, pipelines)
# RANN's kd-tree needs more than the limit for 1e5 points in 30 dimensions
# on one thread already (bench/notebooks/search.md#search), so it is not tried at 1e6.
jobs <- jobs[!(jobs$pipeline == "quorlin-exact" & jobs$n >= 1e6), ]
# Release 0.3.0 beside this one, from its commit.
source(file.path("bench", "release.R"))
install_release("58c8956", file.path("bench", "cache", "lib-0.3.0"))
# Longest first, so that the slowest finish while the others run.
jobs <- jobs[order(-jobs$n, jobs$threads), ]

for (s in seq_len(nrow(sets))) truth(sets$name[s], sets$n[s])

# A run that stopped goes on where it was: rows already in the CSV stay.
csv <- file.path("bench", "pipeline", "results.csv")
header <- paste("pipeline,data,n,threads,search,search_s,weights_s,graph_s,cluster_s,total_s",
                "clusters,ari,best_ari,best_resolution,recall,peak_mb", sep = ",")
if (!file.exists(csv)) writeLines(header, csv)
done <- read.csv(csv)
key <- function(x) paste(x$pipeline, x$name %||% x$data, sprintf("%.0f", x$n), x$threads)
`%||%` <- function(a, b) if (is.null(a)) b else a
jobs <- jobs[!key(jobs) %in% key(done), ]
run <- function(j) {
  job <- jobs[j, ]
  out <- suppressWarnings(system2("timeout", c(limit, "Rscript", "bench/pipeline/one.R",
    job$pipeline, job$name, format(job$n, scientific = FALSE), job$threads),
    stdout = TRUE, stderr = file.path("bench", "cache", sprintf("pipeline-%d.err", j))))
  line <- grep(sprintf("^%s,", job$pipeline), out, value = TRUE)
  if (length(line) == 0) {
    line <- sprintf("%s,%s,%.0f,%d,%s,,,,,,,,,,,", job$pipeline, job$name, job$n,
                    job$threads, if (identical(attr(out, "status"), 124L)) "over 30 min"
                    else sprintf("failed (exit %s)", format(attr(out, "status"))))
  }
  cat(line, "\n", sep = "", file = csv, append = TRUE)
  message(line)
  line
}
invisible(parallel::mclapply(seq_len(nrow(jobs)), run, mc.cores = jobs_at_once,
                             mc.preschedule = FALSE))


# The table and the figure.
source(file.path("bench", "pipeline", "report.R"))
