# One 1e6 x 30 pipeline on 4 threads with its verbose output, each line
# stamped with the seconds since the call began: run this release and a
# release beside it at the same time to see where their searches part.
#   Rscript bench/probes/verbose-pair.R default 2> new.log & \
#     Rscript bench/probes/verbose-pair.R bench/cache/lib-0.4.0 2> old.log & wait
# bench/probes/verbose-pair.txt holds the lines of a run around the search.
lib <- commandArgs(TRUE)[1]
if (lib != "default") .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
x <- mixture(1e6)$x
start <- proc.time()[["elapsed"]]
invisible(withCallingHandlers(
  cluster_points(x, k = 30, search = "approximate", threads = 4),
  message = function(m) {
    cat(sprintf("%7.1f %s", proc.time()[["elapsed"]] - start, conditionMessage(m)), file = stderr())
    invokeRestart("muffleMessage")
  }))
