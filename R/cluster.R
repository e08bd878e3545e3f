#' Cluster points through their Jaccard-weighted neighbour graph
#'
#' The whole path from points to clusters in one call: the exact `k` nearest
#' neighbours of every point with [RANN::nn2()] (each point its own first
#' neighbour), their Jaccard weights with [find_jaccard_coefficients()], the
#' graph of [jaccard_graph()], and then Louvain or Leiden clustering of that
#' graph by modularity at the given resolution, with igraph.
#'
#' Both clustering methods visit vertices in a random order drawn from R's
#' random number generator, so call [set.seed()] first to get the same
#' clusters again.
#'
#' @param data A numeric matrix or data frame, one row per point, with no
#'   missing values; typically a few principal components. May be `NULL`
#'   when `neighbours` is given.
#' @param k The number of nearest neighbours of each point, the point itself
#'   included: a whole number, at least 1 and at most `nrow(data)`.
#' @param resolution The resolution of the modularity that the clustering
#'   maximises: higher values give more and smaller clusters. A positive
#'   number.
#' @param method `"louvain"` ([igraph::cluster_louvain()]) or `"leiden"`
#'   ([igraph::cluster_leiden()] with the modularity objective).
#' @param prune Pairs of points whose weight is at or below `prune` get no
#'   edge; see [jaccard_graph()].
#' @param neighbours A neighbour matrix to use instead of searching, such as
#'   the `nn.idx` of an earlier [RANN::nn2()] call; `k` is then not used.
#' @param verbose Whether to report each step (neighbour search, weights,
#'   graph, clustering) and its elapsed time as a message.
#'
#' @return An object of class `quorlin_clusters`, a list with:
#'   * `membership`: the cluster of every point, an integer vector numbered
#'     from 1;
#'   * `graph`: the weighted igraph graph that was clustered;
#'   * `neighbours`: the neighbour matrix;
#'   * `modularity`: the modularity of the clusters at `resolution`;
#'   * `method`, `resolution`: as given.
#'
#'   Its `print()` method shows the cluster sizes.
#'
#' @examples
#' if (requireNamespace("igraph", quietly = TRUE) &&
#'     requireNamespace("RANN", quietly = TRUE)) {
#'   set.seed(1)
#'   fit <- cluster_points(cells[, c("x", "y")], k = 10, resolution = 0.1)
#'   fit
#'   table(fit$membership, cells$group)
#' }
#' @export
cluster_points <- function(data, k = 30, resolution = 1,
                           method = c("louvain", "leiden"), prune = 0,
                           neighbours = NULL, verbose = interactive()) {
  method <- check_method(method)
  check_number(resolution, "resolution", "a positive number",
               function(x) x > 0 && is.finite(x))
  check_prune(prune)
  check_flag(verbose, "verbose")
  if (is.null(neighbours)) {
    data <- check_data(data)
    check_number(k, "k", "a whole number of at least 1",
                 function(x) x >= 1 && x == round(x) && is.finite(x))
    if (nrow(data) < k) {
      abort_argument(sprintf("`data` has %d rows, fewer than `k` = %d neighbours.",
                             nrow(data), as.integer(k)))
    }
  } else {
    check_neighbours(neighbours)
    if (!is.null(data) && NROW(data) != nrow(neighbours)) {
      abort_argument(sprintf("`neighbours` has %d rows but `data` has %d.",
                             nrow(neighbours), NROW(data)))
    }
  }
  check_installed("igraph", "to cluster the graph")

  step <- stepper(verbose)
  if (is.null(neighbours)) {
    check_installed("RANN", "to find the nearest neighbours")
    neighbours <- step(sprintf("Neighbour search (k = %d)", as.integer(k)),
                       RANN::nn2(data, k = k)$nn.idx)
  }
  pairs <- step("Jaccard weights", jaccard_pairs(neighbours, prune))
  graph <- step("Graph", pairs_graph(pairs))
  rm(pairs)
  weight <- igraph::E(graph)$weight
  communities <- step(sprintf("Clustering (%s, resolution %g)", method, resolution),
    switch(method,
      louvain = igraph::cluster_louvain(graph, weights = weight,
                                        resolution = resolution),
      leiden = igraph::cluster_leiden(graph, objective_function = "modularity",
                                      weights = weight,
                                      resolution_parameter = resolution)
    ))
  membership <- as.integer(igraph::membership(communities))
  structure(
    list(
      membership = membership,
      graph = graph,
      neighbours = neighbours,
      modularity = igraph::modularity(graph, membership, weights = weight,
                                      resolution = resolution),
      method = method,
      resolution = resolution
    ),
    class = "quorlin_clusters"
  )
}

#' @export
print.quorlin_clusters <- function(x, ...) {
  sizes <- table(x$membership, dnn = NULL)
  cat(sprintf("<quorlin_clusters> %d points in %d clusters (%s, resolution %g)\n",
              length(x$membership), length(sizes), x$method, x$resolution))
  cat(sprintf("Modularity: %.4f\n", x$modularity))
  cat("Cluster sizes:\n")
  print(sizes)
  invisible(x)
}

# Runs one step of cluster_points(), and with `verbose` reports its time.
stepper <- function(verbose) {
  function(what, value) {
    start <- proc.time()[["elapsed"]]
    force(value)
    if (verbose) {
      message(sprintf("%s: %.2f s", what, proc.time()[["elapsed"]] - start))
    }
    value
  }
}
