# The recall target and the SIMD kernels: the approximate search of this
# release on data of 10, 30 and 50 dimensions and on a count-level
# single-cell simulation, each with the recall it reported and the one
# measured against exact neighbours; and the 1e6 rows on 4 threads against
# release 0.4.0, with RcppHNSW as Debian builds it and as tools/deps.R
# --simd builds it. Each pipeline runs in a fresh process (one.R), two at a
# time, a release and its rival side by side.
#   Rscript bench/pipeline/recall.R [1e5|1e6]
# With a size, only the jobs of that size run, their rows replacing those
# of the same size in the CSV.
# Needs quorlin, RANN, RcppHNSW and igraph installed; installs 0.4.0 into
# bench/cache/lib-0.4.0 and the SIMD build into bench/cache/lib-simd.
# Writes bench/pipeline/recall.csv.
source(file.path("bench", "release.R"))
install_release("2658da4", file.path("bench", "cache", "lib-0.4.0"))
simd <- file.path("bench", "cache", "lib-simd")
if (!dir.exists(file.path(simd, "RcppHNSW"))) {
  dir.create(simd, recursive = TRUE, showWarnings = FALSE)
  stopifnot(system2("Rscript", "tools/deps.R --simd", env = paste0("R_LIBS=", simd)) == 0)
}
jobs <- list(
  c("quorlin-approximate", "mixture10", 1e5), c("quorlin-approximate", "mixture50", 1e5),
  c("quorlin-approximate", "counts", 1e5), c("quorlin-approximate", "mixture", 1e5),
  c("quorlin-0.4.0-approximate", "mixture50", 1e5), c("quorlin-0.4.0-approximate", "counts", 1e5),
  c("quorlin-approximate", "mixture", 1e6), c("quorlin-0.4.0-approximate", "mixture", 1e6),
  c("quorlin-simd-approximate", "mixture", 1e6), c("quorlin-0.4.0-approximate", "mixture", 1e6),
  c("quorlin-approximate", "mixture10", 1e6), c("quorlin-0.4.0-approximate", "mixture10", 1e6)
)
size <- commandArgs(TRUE)
csv <- file.path("bench", "pipeline", "recall.csv")
header <- paste("pipeline,data,n,threads,search,search_s,weights_s,graph_s,cluster_s,total_s",
                "clusters,ari,best_ari,best_resolution,recall,peak_mb,reported_recall", sep = ",")
kept <- character()
if (length(size)) {
  jobs <- Filter(function(job) as.numeric(job[3]) == as.numeric(size), jobs)
  if (file.exists(csv)) {
    old <- readLines(csv)[-1]
    kept <- old[as.numeric(vapply(strsplit(old, ","), `[`, "", 3)) != as.numeric(size)]
  }
}
writeLines(c(header, kept), csv)
source("bench/data.R")
for (job in jobs) truth(job[2], as.numeric(job[3]))
run <- function(job) {
  out <- system2("Rscript", c("bench/pipeline/one.R", job[1], job[2],
                              format(as.numeric(job[3]), scientific = FALSE), "4", "1"),
                 stdout = TRUE, stderr = TRUE)
  line <- grep(sprintf("^%s,", job[1]), out, value = TRUE)
  reported <- sub(".*reported recall ", "", grep("reported recall", out, value = TRUE))
  if (!length(line)) line <- paste(c(job[1:2], job[3], "4", "failed", rep("", 11)), collapse = ",")
  if (!length(reported)) reported <- "NA"
  paste0(line, ",", reported)
}
for (pair in split(jobs, ceiling(seq_along(jobs) / 2))) {
  lines <- parallel::mclapply(pair, run, mc.cores = 2, mc.preschedule = FALSE)
  for (line in lines) {
    cat(line, "\n", sep = "", file = csv, append = TRUE)
    message(line)
  }
}
