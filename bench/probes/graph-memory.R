# The memory igraph's constructor takes at 1e6 points (kNN workload, m = 30,
# 24.7 M pairs), with the edges handed to it as doubles or as integers:
# VmHWM reset just before, in a fresh process each.
# Rscript bench/probes/graph-memory.R double; Rscript bench/probes/graph-memory.R int
args <- commandArgs(TRUE)
source("bench/workloads.R"); suppressPackageStartupMessages(library(quorlin))
nn <- workload("knn", 1e6)
peak <- function() as.numeric(gsub("\\D", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) / 1024
rss <- function() as.numeric(gsub("\\D", "", grep("^VmRSS", readLines("/proc/self/status"), value = TRUE))) / 1024
pairs <- quorlin:::jaccard_pairs(nn, 0)
invisible(gc())
reset <- function() writeLines("5", "/proc/self/clear_refs")
reset()
before <- rss()
if (args[1] == "double") {
  edges <- as.double(rbind(pairs$lo, pairs$hi)); weight <- pairs$weight; rm(pairs)
} else {
  edges <- as.vector(rbind(pairs$lo, pairs$hi)); weight <- pairs$weight; rm(pairs); invisible(gc())
}
g <- quorlin:::weighted_graph(edges, weight, 1e6)
cat(sprintf("%s edges: RSS before %.0f MB, peak during the graph %.0f MB (%.0f above)\n", args[1], before, peak(), peak() - before))
