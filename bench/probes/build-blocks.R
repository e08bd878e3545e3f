# HNSW's build at 1e6 x 30 on 4 threads in blocks of 2 s against blocks of
# 4 s (in_blocks(target =)), the two builds at the same time in two
# processes, so that what else runs on the machine weighs on both alike;
# with the CPU time, whose share of four threads' wall time shows how long
# the threads waited at the blocks' ends.
#   Rscript bench/probes/build-blocks.R [rounds]
# Appends one line a build to bench/probes/build-blocks.txt.
args <- commandArgs(TRUE)
if (length(args) && args[1] == "one") {
  suppressPackageStartupMessages(library(quorlin))
  source("bench/data.R")
  q <- asNamespace("quorlin")
  target <- as.numeric(args[2])
  threads <- 4L
  x <- mixture(1e6)$x
  points <- q$search_transform(x, "approximate")(x)
  index <- methods::new(RcppHNSW::HnswL2, ncol(points), nrow(points), 16, 64)
  index$setNumThreads(threads)
  start <- proc.time()
  q$in_blocks(nrow(points), threads, function(rows) {
    index$addItems(points[rows, , drop = FALSE])
  }, target = target)
  used <- proc.time() - start
  cpu <- used[["user.self"]] + used[["sys.self"]]
  cat(sprintf("blocks of %g s: build %.1f s, CPU %.1f s, busy %.3f of 4 threads\n",
              target, used[["elapsed"]], cpu, cpu / (threads * used[["elapsed"]])))
} else {
  rounds <- if (length(args)) as.integer(args[1]) else 2L
  out <- file.path("bench", "probes", "build-blocks.txt")
  for (round in seq_len(rounds)) {
    lines <- parallel::mclapply(c("2", "4"), function(target) {
      system2("Rscript", c("bench/probes/build-blocks.R", "one", target), stdout = TRUE)
    }, mc.cores = 2)
    cat(unlist(lines), sep = "\n", file = out, append = TRUE)
  }
}
