#' Cluster points through their Jaccard-weighted neighbour graph
#'
#' The whole path from points to clusters in one call: the `k` nearest
#' neighbours of every point (each point its own first neighbour), their
#' Jaccard weights with [find_jaccard_coefficients()], the graph of
#' [jaccard_graph()], and then Leiden or Louvain clustering of that graph by
#' modularity at the given resolution, with igraph. [recluster()] clusters
#' the same graph again at another resolution without searching and
#' weighing again.
#'
#' @section Neighbour search:
#' `search = "exact"` finds the exact neighbours with RANN's kd-tree
#' ([RANN::nn2()]). `search = "approximate"` uses an HNSW index from
#' RcppHNSW (`M = 16`, `ef_construction = 64`, `ef = 64` up to 1e5 points
#' and growing with the square root of their number beyond, 203 at 1e6),
#' which finds 95 % or more of the exact neighbours of 30-dimensional data,
#' many times
#' faster than a kd-tree there. The default `"auto"` keeps the exact search
#' for fewer than 5000 points, and otherwise times the kd-tree on 200 evenly
#' spaced points: where a query takes less than 100 microseconds (data with
#' few effective dimensions, such as cytometry's), about what HNSW takes per
#' point at its cheapest, the exact search is used, elsewhere the
#' approximate one. Where only one of RANN and RcppHNSW is installed,
#' `"auto"` uses that one.
#'
#' `k` counts the point itself, as Seurat's `FindNeighbors(k.param = )`
#' does (bluster's `k` does not). Seurat's default `prune.SNN = 1/15` is the
#' same as `prune = 1/15` here.
#'
#' @section Reproducibility:
#' Both clustering methods visit vertices in a random order drawn from R's
#' random number generator, so call [set.seed()] first to get the same
#' clusters again. The neighbour search draws no random numbers. With
#' `threads = 1` the approximate search gives the same neighbours on every
#' run; with more threads the HNSW index is built in an order that varies
#' from run to run, so the neighbours, and with them the clusters, may vary
#' slightly too. The exact search gives the same neighbours however many
#' threads it uses.
#'
#' @param data A numeric matrix or data frame, one row per point, with no
#'   missing or infinite values; typically a few dozen principal components.
#'   A sparse matrix of the Matrix package is made dense first. Row names
#'   become the names of `membership` and the graph's vertices. May be
#'   `NULL` when `neighbours` is given.
#' @param k The number of nearest neighbours of each point, the point itself
#'   included: a whole number, at least 1 and at most `nrow(data)`.
#' @param resolution The resolution of the modularity that the clustering
#'   maximises: higher values give more and smaller clusters. A positive
#'   number.
#' @param method `"leiden"` ([igraph::cluster_leiden()] with the modularity
#'   objective) or `"louvain"` ([igraph::cluster_louvain()]).
#' @param prune Pairs of points whose weight is at or below `prune` get no
#'   edge; see [jaccard_graph()].
#' @param neighbours A neighbour matrix to use instead of searching, such as
#'   the `nn.idx` of an earlier [RANN::nn2()] call, or the whole list that
#'   `RANN::nn2()` or `RcppHNSW::hnsw_knn()` returns. `k`, `search` and
#'   `threads` are then not used.
#' @param search `"auto"`, `"approximate"` or `"exact"`; see "Neighbour
#'   search".
#' @param threads The number of threads of the neighbour search, a whole
#'   number of at least 1. The weights, the graph and the clustering run on
#'   R's thread.
#' @param verbose Whether to report each step as it starts (what, how many
#'   points, neighbours and threads) and its elapsed time when it ends, and
#'   the progress of a long neighbour search, through [message()]: silence
#'   them with `verbose = FALSE` or [suppressMessages()].
#'
#' @return An object of class `quorlin_clusters`, a list with:
#'   * `membership`: the cluster of every point, an integer vector numbered
#'     from 1, named by the row names of `data` (or of `neighbours`) if it
#'     has any;
#'   * `graph`: the weighted igraph graph that was clustered;
#'   * `neighbours`: the neighbour matrix;
#'   * `modularity`: the modularity of the clusters at `resolution`, `NA`
#'     when the graph has no edges;
#'   * `method`, `resolution`: as given;
#'   * `coordinates`: the first two columns of `data`, for [plot()], or
#'     `NULL`.
#'
#'   It has methods for `print()`, `summary()`, `plot()`,
#'   `as.data.frame()` and `str()`.
#'
#' @seealso [recluster()], [plot.quorlin_clusters()].
#' @examplesIf requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5)
#' fit
#' table(fit$membership, cells$group)
#' @export
cluster_points <- function(data, k = 30, resolution = 1,
                           method = c("leiden", "louvain"), prune = 0,
                           neighbours = NULL,
                           search = c("auto", "approximate", "exact"),
                           threads = 1, verbose = TRUE) {
  method <- check_choice(method, "method", c("leiden", "louvain"))
  check_resolution(resolution)
  check_prune(prune)
  check_flag(verbose, "verbose")
  if (is.null(neighbours)) {
    search <- check_choice(search, "search", c("auto", "approximate", "exact"))
    check_whole(threads, "threads")
    data <- check_data(data)
    check_whole(k, "k")
    if (nrow(data) < k) {
      abort_argument(sprintf("`data` has %d rows, fewer than `k` = %d neighbours.",
                             nrow(data), as.integer(k)))
    }
  } else {
    neighbours <- as_neighbours(neighbours)
    ignored <- c("k", "search", "threads")[!c(missing(k), missing(search), missing(threads))]
    if (length(ignored)) {
      warning(structure(
        class = c("quorlin_warning_ignored", "warning", "condition"),
        list(message = sprintf(
          "%s %s not used when `neighbours` is given: the neighbour matrix has %d columns.",
          paste0("`", ignored, "`", collapse = ", "),
          if (length(ignored) == 1) "is" else "are", ncol(neighbours)),
          call = user_call())))
    }
    if (!is.null(data)) {
      data <- check_data(data)
      if (nrow(data) != nrow(neighbours)) {
        abort_argument(sprintf("`neighbours` has %d rows but `data` has %d.",
                               nrow(neighbours), nrow(data)))
      }
    }
  }
  check_installed("igraph", "to cluster the graph")
  labels <- rownames(data)
  if (is.null(labels)) labels <- rownames(neighbours)
  say <- reporter(verbose)

  if (is.null(neighbours)) {
    n <- nrow(data)
    # The choice of "auto" counts as part of the search.
    start <- proc.time()[["elapsed"]]
    if (search == "auto") search <- choose_search(data, k)
    neighbours <- timed(say, start = start, sprintf(
      "Neighbour search: %d points, k = %d, %s, %d thread%s", n, as.integer(k),
      if (search == "exact") "exact (RANN)" else "approximate (HNSW)",
      as.integer(threads), if (threads == 1) "" else "s"),
      search_neighbours(data, as.integer(k), search, as.integer(threads),
                        progress_reporter(say)))
    # Frees the search index.
    release()
  }
  n <- nrow(neighbours)
  pairs <- timed(say, sprintf("Jaccard weights: %d points, %d neighbours each",
                              n, ncol(neighbours)),
                 jaccard_pairs(neighbours, prune))
  graph <- timed(say, sprintf("Graph: %d points, %d edges", n, length(pairs$lo)),
                 pairs_graph(pairs))
  rm(pairs)
  release()
  fit <- structure(
    list(membership = NULL, graph = graph, neighbours = neighbours,
         modularity = NULL, method = method, resolution = resolution,
         coordinates = if (!is.null(data)) data[, seq_len(min(2, ncol(data))), drop = FALSE]),
    class = "quorlin_clusters"
  )
  rm(graph)
  fit <- cluster_graph(fit, say, labels)
  # Naming the vertices copies the graph, so it comes after the clustering.
  if (!is.null(labels)) {
    fit$graph <- igraph::set_vertex_attr(fit$graph, "name", value = labels)
  }
  fit
}

#' Cluster the graph of a result again
#'
#' Clusters the graph of a [cluster_points()] result at another resolution,
#' or with the other method, without searching and weighing again: the way
#' to try several resolutions on a large data set.
#'
#' @param fit A `quorlin_clusters` object, as [cluster_points()] returns.
#' @param resolution The resolution of the modularity, a positive number.
#' @param method `"leiden"` or `"louvain"`; by default the method of `fit`.
#' @param verbose Whether to report the clustering step and its time.
#'
#' @return A `quorlin_clusters` object with the same graph, neighbours and
#'   coordinates as `fit` and the new membership, modularity, method and
#'   resolution. With the same seed it is the result of [cluster_points()]
#'   at that resolution.
#' @examplesIf requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5,
#'                       verbose = FALSE)
#' finer <- recluster(fit, resolution = 2)
#' c(coarse = max(fit$membership), fine = max(finer$membership))
#' @export
recluster <- function(fit, resolution, method = fit$method, verbose = TRUE) {
  if (!inherits(fit, "quorlin_clusters")) {
    abort_argument(sprintf("`fit` must be a result of cluster_points(), not %s.",
                           describe(fit)))
  }
  check_resolution(resolution)
  method <- check_choice(method, "method", c("leiden", "louvain"))
  check_flag(verbose, "verbose")
  check_installed("igraph", "to cluster the graph")
  fit$method <- method
  fit$resolution <- resolution
  say <- reporter(verbose)
  cluster_graph(fit, say, igraph::vertex_attr(fit$graph, "name"))
}

# Clusters the graph of `fit`; `labels` name the membership.
cluster_graph <- function(fit, say, labels) {
  graph <- fit$graph
  # igraph's clustering of a graph with vertex names takes about a kilobyte
  # more a vertex; the names go on the membership instead.
  if (!is.null(igraph::vertex_attr(graph, "name"))) {
    graph <- igraph::delete_vertex_attr(graph, "name")
  }
  weight <- igraph::edge_attr(graph, "weight")
  resolution <- fit$resolution
  communities <- timed(say, sprintf("Clustering: %s, resolution %g, %d points",
                                    fit$method, resolution, igraph::vcount(graph)),
    switch(fit$method,
      louvain = igraph::cluster_louvain(graph, weights = weight,
                                        resolution = resolution),
      leiden = leiden(graph, weight, resolution)
    ))
  membership <- as.integer(igraph::membership(communities))
  names(membership) <- labels
  modularity <- igraph::modularity(graph, membership, weights = weight,
                                   resolution = resolution)
  # A graph without edges has no modularity; igraph says NaN.
  fit$modularity <- if (is.finite(modularity)) modularity else NA_real_
  fit$membership <- membership
  fit
}

# igraph 2.1 renamed Leiden's `resolution_parameter` to `resolution`.
leiden <- function(graph, weight, resolution) {
  args <- list(graph, objective_function = "modularity", weights = weight)
  name <- if ("resolution" %in% names(formals(igraph::cluster_leiden))) "resolution"
          else "resolution_parameter"
  args[[name]] <- resolution
  do.call(igraph::cluster_leiden, args)
}

# A sprintf()-style message when `verbose`, nothing otherwise.
reporter <- function(verbose) {
  if (verbose) function(...) message(sprintf(...)) else function(...) NULL
}

# Runs one step: a message when it starts, and its time when it ends.
timed <- function(say, what, value, start = proc.time()[["elapsed"]]) {
  say("%s ...", what)
  force(start)
  force(value)
  say("  done in %.2f s", proc.time()[["elapsed"]] - start)
  value
}

# Reports a long step's progress, at most every few seconds.
progress_reporter <- function(say, every = 5,
                              clock = function() proc.time()[["elapsed"]]) {
  last <- clock()
  function(what) {
    now <- clock()
    if (now - last >= every) {
      say("  %s", what)
      last <<- now
    }
  }
}
