# The weights step of cluster_points(), the routine and the pairing after
# it, against the routine alone and against release 0.3.0's pairing, on the
# kNN workload (m = 30, bench/workloads.R), in one process, turns taken in
# rounds. Rscript bench/probes/pairs.R [n] [rounds]
source("bench/workloads.R")
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
rounds <- if (length(args) > 1) as.integer(args[2]) else 3
nn <- workload("knn", n)

old <- new.env(parent = asNamespace("quorlin"))
eval(parse(text = system("git show 58c8956:R/graph.R", intern = TRUE)), envir = old)

calls <- list(
  routine = function() find_jaccard_coefficients(nn),
  pairs = function() quorlin:::jaccard_pairs(nn, 0),
  `pairs 0.3.0` = function() old$jaccard_pairs(nn, 0),
  `pairs, prune 1/15` = function() quorlin:::jaccard_pairs(nn, 1 / 15),
  `pairs 0.3.0, prune 1/15` = function() old$jaccard_pairs(nn, 1 / 15)
)
stopifnot(identical(calls$pairs(), calls$`pairs 0.3.0`()),
          identical(calls$`pairs, prune 1/15`(), calls$`pairs 0.3.0, prune 1/15`()))
times <- matrix(NA, rounds, length(calls), dimnames = list(NULL, names(calls)))
for (r in seq_len(rounds)) {
  for (f in names(calls)) {
    invisible(gc())
    times[r, f] <- system.time(x <- calls[[f]]())[["elapsed"]]
    rm(x)
  }
}
med <- apply(times, 2, median)
cat(sprintf("n = %g, m = %d, medians of %d rounds\n", n, ncol(nn), rounds))
cat(sprintf("%-24s %7.2f s  %5.2f x the routine\n", names(med), med, med / med[["routine"]]), sep = "")
