# The peak memory of the graph step at 1e6 points (ring workload, m = 30),
# through jaccard_graph() and through the pipeline's own step
# (cluster_points() with given neighbours builds its graph with the same
# jaccard_step()), each in a fresh process, VmHWM reset just before:
#   Rscript bench/probes/graph-step-memory.R jaccard_graph [LIB]
#   Rscript bench/probes/graph-step-memory.R pipeline [LIB]
# LIB: a library holding another release of the package, such as
# bench/cache/lib-0.4.0 (bench/release.R installs one from its commit).
args <- commandArgs(TRUE)
if (length(args) > 1) .libPaths(c(args[2], .libPaths()))
source("bench/workloads.R")
suppressPackageStartupMessages(library(quorlin))
set.seed(1)
nn <- ring_neighbours(1e6, 30)
status <- function(field) {
  line <- grep(paste0("^", field), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("\\D", "", line)) / 1024
}
invisible(gc())
writeLines("5", "/proc/self/clear_refs")
before <- status("VmRSS")
g <- if (args[1] == "jaccard_graph") {
  jaccard_graph(nn)
} else {
  # The steps of cluster_points() up to the graph, without the clustering.
  step <- getFromNamespace(if (exists("jaccard_step", asNamespace("quorlin"))) "jaccard_step" else "new_fit", "quorlin")
  if (exists("jaccard_step", asNamespace("quorlin"))) step(nn, 0, "igraph")$igraph
  else step(NULL, 30, "leiden", 0, nn, "auto", 1, FALSE, c(k = FALSE, search = FALSE, threads = FALSE))$graph
}
cat(sprintf("%s (%s): %d edges; RSS before %.0f MB, peak %.0f MB, %.0f MB above\n", args[1],
            format(packageVersion("quorlin")), igraph::ecount(g), before, status("VmHWM"),
            status("VmHWM") - before))
