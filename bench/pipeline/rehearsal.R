# A rehearsal of the placing at 1e8: every point of the HDF5 mixture
# (bench/pipeline/disk-data.R) placed among a sketch's points on the
# workers of a BatchtoolsParam with a local back-end, which stands in for a
# scheduler. The workers read their blocks from the file themselves and
# load the sketch's index from a file, as cluster_points() has them do;
# each block's worker writes its rows, seconds and the worker's peak to a
# log. Prints the run's figures, and writes the blocks' to
# bench/pipeline/rehearsal-blocks.csv.
#   Rscript bench/pipeline/rehearsal.R [N] [WORKERS] [SKETCH] [socket|multicore] \
#     > bench/pipeline/rehearsal.csv
source("bench/data.R")
list2env(rehearsal_args(), environment())
suppressPackageStartupMessages({
  library(HDF5Array)
  library(quorlin)
})
q <- asNamespace("quorlin")
system2("Rscript", c("bench/pipeline/disk-data.R", format(n)), stdout = FALSE)
h <- HDF5Array(sprintf("bench/cache/mixture-%g.h5", n), "x")
elapsed <- function(start) proc.time()[["elapsed"]] - start

set.seed(1)
start <- proc.time()[["elapsed"]]
rows <- q$sketch_rows(h, size)
points <- q$read_rows(h, rows)
plan <- q$search_plan(h, 30L, "approximate", workers, searched = points)
found <- q$search_self(plan, points)
sketch_seconds <- elapsed(start)

log <- tempfile(fileext = ".csv")
remote <- q$hnsw_remote(ncol(found$index$data), 30L, 30L,
                        raw = function(r) h[r, , drop = FALSE], transform = plan$transform)
# Runs in the workers, which have none of this script's functions.
measured <- function(block, context) {
  start <- proc.time()[["elapsed"]]
  answer <- quorlin:::remote_hnsw(block, context)
  status <- readLines("/proc/self/status")
  peak <- as.numeric(gsub("\\D", "", grep("^VmHWM", status, value = TRUE))) / 1024
  cat(sprintf("%d,%.3f,%.0f,%d\n", nrow(answer), proc.time()[["elapsed"]] - start, peak,
              Sys.getpid()), file = context$log, append = TRUE)
  answer
}
environment(measured) <- globalenv()
remote$run <- measured
remote$context$log <- log
# What one block carries each way, as the pool sends it.
item <- list(run = remote$run, block = remote$raw(seq_len(1e5)), context = remote$context)
sent <- length(serialize(item, NULL))
back <- length(serialize(matrix(0L, 1e5, 30), NULL))

# The registry in the session's temporary directory, not in bench/'s tree.
pool <- BiocParallel::BatchtoolsParam(
  workers, cluster = backend, progressbar = FALSE,
  registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = tempfile()))
start <- proc.time()[["elapsed"]]
nearest <- q$with_pool(pool, q$hnsw_query(found$index$index, NULL, seq_len(n), 30L, workers,
                                          pool = pool, remote = remote,
                                          labels = found$index$labels))
placing_seconds <- elapsed(start)
blocks <- utils::read.csv(log, header = FALSE, col.names = c("rows", "seconds", "peak_mb", "pid"))
utils::write.csv(blocks, "bench/pipeline/rehearsal-blocks.csv", row.names = FALSE)
waves <- ceiling(nrow(blocks) / workers)
cat(paste0(
  "n,workers,backend,sketch,sketch s,placing s,blocks,waves,median rows a block,",
  "median worker s a block,worker us a point,bytes sent a 1e5-row block,",
  "bytes back a 1e5-row block,worker peak MB (max),parent peak MB\n"))
cat(sprintf("%.0f,%d,%s,%.0f,%.1f,%.1f,%d,%d,%.0f,%.2f,%.2f,%d,%d,%.0f,%.0f\n", n, workers,
            backend, size, sketch_seconds, placing_seconds, nrow(blocks), waves,
            stats::median(blocks$rows), stats::median(blocks$seconds),
            1e6 * sum(blocks$seconds) / sum(blocks$rows), sent, back, max(blocks$peak_mb),
            peak_mb()))
stopifnot(identical(dim(nearest), c(as.integer(n), 30L)))
