# One pipeline on one data set, in a process of its own; prints one CSV
# line. Rscript bench/pipeline/one.R PIPELINE DATA N THREADS [resolutions]
# The best adjusted Rand is taken over resolutions 0.25, 0.5, 1 and 2, or
# over those given (comma-separated), for a shorter run.
args <- commandArgs(TRUE)
pipeline <- args[1]
name <- args[2]
n <- as.numeric(args[3])
threads <- as.integer(args[4])
source("bench/data.R")
d <- bench_data(name, n)
x <- d$x
exact <- truth(name, n)
resolutions <- if (length(args) > 4) as.numeric(strsplit(args[5], ",")[[1]]) else c(0.25, 0.5, 1, 2)
elapsed <- function() proc.time()[["elapsed"]]
steps <- c(search = NA, weights = NA, graph = NA, cluster = NA)

if (startsWith(pipeline, "quorlin")) {
  # quorlin-RELEASE-SEARCH: a release installed into bench/cache/lib-RELEASE
  # by bench/release.R; quorlin-simd-SEARCH: this release with RcppHNSW
  # built by tools/deps.R --simd into bench/cache/lib-simd.
  release <- regmatches(pipeline, regexpr("(?<=^quorlin-)([0-9.]+|simd)(?=-)", pipeline,
                                          perl = TRUE))
  if (length(release)) .libPaths(c(file.path("bench", "cache", paste0("lib-", release)), .libPaths()))
  suppressPackageStartupMessages(library(quorlin))
  search <- sub("quorlin-(([0-9.]+|simd)-)?", "", pipeline)
  said <- character()
  set.seed(1)
  start <- elapsed()
  # The peak so far after each step, on stderr.
  fit <- withCallingHandlers(
    cluster_points(x, k = 30, search = search, threads = threads),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      if (startsWith(conditionMessage(m), "  done")) {
        message(sprintf("%s: peak %.0f MB after %s", pipeline, peak_mb(),
                        said[max(grep("^  ", said, invert = TRUE))]))
      }
      invokeRestart("muffleMessage")
    })
  total <- elapsed() - start
  peak <- peak_mb()
  done <- grep("^  done in", said)
  times <- as.numeric(sub(".*done in ([0-9.]+) s.*", "\\1", said[done]))
  # The step a time belongs to: the last line before it that starts a step.
  starts <- grep("^  ", said, invert = TRUE)
  what <- said[vapply(done, function(d) max(starts[starts < d]), 0)]
  steps[["search"]] <- sum(times[startsWith(what, "Neighbour")])
  steps[["weights"]] <- sum(times[startsWith(what, "Jaccard")])
  steps[["graph"]] <- sum(times[startsWith(what, "Graph")])
  steps[["cluster"]] <- sum(times[startsWith(what, "Clustering")])
  if (search == "auto") search <- if (any(grepl("exact \\(RANN\\)", said))) "auto: exact" else "auto: approximate"
  membership <- fit$membership
  # What the search itself reported, where it does.
  message(sprintf("%s: reported recall %s", pipeline,
                  if (is.null(fit$recall)) "NA" else format(fit$recall)))
  found <- fit$neighbours[exact$rows, , drop = FALSE]
  best <- vapply(resolutions, function(r) {
    set.seed(1)
    adjusted_rand(recluster(fit, r, verbose = FALSE)$membership, d$label)
  }, 0)
} else if (pipeline == "seurat") {
  suppressPackageStartupMessages(library(Seurat))
  search <- "Annoy"
  start <- elapsed()
  graphs <- Seurat::FindNeighbors(x, k.param = 30, compute.SNN = TRUE, verbose = FALSE)
  steps[["search"]] <- elapsed() - start
  mid <- elapsed()
  clusters <- Seurat::FindClusters(graphs$snn, algorithm = 1, verbose = FALSE)
  steps[["cluster"]] <- elapsed() - mid
  total <- elapsed() - start
  peak <- peak_mb()
  membership <- clusters[[1]]
  nn <- graphs$nn[exact$rows, , drop = FALSE]
  found <- t(apply(as.matrix(nn), 1, function(r) which(r > 0)[seq_len(30)]))
  best <- vapply(resolutions, function(r) {
    adjusted_rand(Seurat::FindClusters(graphs$snn, resolution = r, algorithm = 1,
                                       verbose = FALSE)[[1]], d$label)
  }, 0)
} else if (pipeline == "bluster") {
  suppressPackageStartupMessages(library(bluster))
  search <- "KMKNN (exact)"
  set.seed(1)
  start <- elapsed()
  out <- bluster::clusterRows(x, bluster::NNGraphParam(k = 30, type = "jaccard",
                                                     cluster.fun = "louvain"), full = TRUE)
  total <- elapsed() - start
  peak <- peak_mb()
  membership <- out$clusters
  found <- exact$nn
  best <- vapply(resolutions, function(r) {
    set.seed(1)
    adjusted_rand(igraph::membership(igraph::cluster_louvain(out$objects$graph, resolution = r)),
                  d$label)
  }, 0)
}

found_share <- recall(found, exact$nn)
cat(sprintf("%s,%s,%.0f,%d,%s,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%.4f,%.4f,%g,%.4f,%.0f\n",
            pipeline, name, nrow(x), threads, search, steps[["search"]], steps[["weights"]],
            steps[["graph"]], steps[["cluster"]], total, length(unique(membership)),
            adjusted_rand(membership, d$label), max(best), resolutions[which.max(best)],
            found_share, peak))
