#' Cluster points through their Jaccard-weighted neighbour graph
#'
#' The whole path from points to clusters in one call: the `k` nearest
#' neighbours of every point (each point its own first neighbour), their
#' Jaccard weights with [find_jaccard_coefficients()], the graph of
#' [jaccard_graph()], and then Leiden or Louvain clustering of that graph by
#' modularity at the given resolution, with igraph. [recluster()] and
#' [resolution_sweep()] cluster the same graph again at other resolutions
#' without searching and weighing again.
#'
#' `cluster_points()` is generic: the default method takes a matrix or data
#' frame of points, or a neighbour matrix, and returns a `quorlin_clusters`
#' object; the methods for Seurat and SingleCellExperiment objects (see
#' [cluster_points.Seurat()]) return the object with the clusters added.
#'
#' @section Neighbour search:
#' `search = "exact"` finds the exact neighbours with RANN's kd-tree
#' ([RANN::nn2()]). `search = "approximate"` uses an HNSW index from
#' RcppHNSW (`M = 16`, `ef_construction = 64`, `ef = 64` up to 1e5 points
#' and growing as their number to the power 0.44 beyond, 177 at 1e6), which
#' finds 95 % or more of the exact neighbours of 30-dimensional data, many
#' times faster than a kd-tree there. From 5e4 points on, the points are
#' queried in an order that puts near points one after the other (k-means
#' centres of a sample, two levels of 16), which makes the queries a
#' quarter faster and changes none of their answers. The default `"auto"` keeps the
#' exact search for fewer than 5000 points, and otherwise times the kd-tree
#' on 200 evenly spaced points: where a query takes less than 100
#' microseconds (data with few effective dimensions, such as cytometry's),
#' about what HNSW takes per point at its cheapest, the exact search is
#' used, elsewhere the approximate one. Where only one of RANN and RcppHNSW
#' is installed, `"auto"` uses that one.
#'
#' Both searches run in rounds of a few seconds, so that Ctrl-C stops them
#' soon and a long search reports its progress; a search that fails (a
#' worker process killed, memory run out) ends the call with an error of
#' class `quorlin_error_search`, never with part of the points. Copies of a
#' point, which an approximate index handles badly, are found first: the
#' search runs on the distinct points, and each copy gets its copies as its
#' nearest neighbours, itself first. Data far from 1 in size (such as
#' values of 1e20, whose squares overflow the single precision of HNSW) is
#' multiplied by a power of two before the search, and HNSW also takes a
#' large common offset off each column; neither changes which points are
#' nearest. Data whose values span too many orders of magnitude for any
#' search in double precision is refused.
#'
#' @section The graph and Seurat's:
#' `k` counts the point itself, as Seurat's `FindNeighbors(k.param = )`
#' does (bluster's `k` does not). The weight of a pair is the same as in
#' Seurat's shared-nearest-neighbour graph: on the pairs both graphs have,
#' the weights are equal. The pairs differ: Seurat links every two points
#' whose neighbour lists share a point, this package only the pairs that
#' one of the two lists. Seurat's graph thus has about twice the edges
#' (pbmc_small at `k = 20`: 4688 non-zeros against 2128), many of them
#' weak. Pruning hurts the sparser graph more: with `prune = 1/15`,
#' Seurat's default `prune.SNN`, points left with few edges split off, and
#' on a 3e4-point mixture of 10 groups the clusters went from 10 (prune 0,
#' adjusted Rand 0.9999) to 12 to 14 with a singleton. Keep the default
#' `prune = 0` here; a `prune` above 0 leaves points without any edge,
#' which become clusters of their own, and their number is reported (see
#' `isolated` below). The clusters of this package and Seurat's then agree
#' as well with known groups (bench/README.md), but are not the same
#' clusters: to get Seurat's own, use Seurat's graph.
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
#'   must be unique, and become the names of `membership` and the graph's
#'   vertices. `NULL` (the default) when `neighbours` is given.
#' @param ... Arguments for the methods; the default method takes none
#'   beyond its own.
#' @param k The number of nearest neighbours of each point, the point itself
#'   included: a whole number, at least 1 and at most `nrow(data)`.
#' @param resolution The resolution of the modularity that the clustering
#'   maximises: higher values give more and smaller clusters. A positive
#'   number of at most 1e4.
#' @param method `"leiden"` ([igraph::cluster_leiden()] with the modularity
#'   objective) or `"louvain"` ([igraph::cluster_louvain()]).
#' @param prune Pairs of points whose weight is at or below `prune` get no
#'   edge; see [jaccard_graph()] and "The graph and Seurat's".
#' @param neighbours A neighbour matrix to use instead of searching, such as
#'   the `nn.idx` of an earlier [RANN::nn2()] call, the whole list that
#'   `RANN::nn2()` or `RcppHNSW::hnsw_knn()` returns, or a SeuratObject
#'   `Neighbor` object. `k`, `search` and `threads` are then not used.
#' @param search `"auto"`, `"approximate"` or `"exact"`; see "Neighbour
#'   search".
#' @param threads The number of threads of the neighbour search, a whole
#'   number of at least 1; more than the cores this process may use are
#'   cut to that number, with a warning. The weights, the graph and the
#'   clustering run on R's thread.
#' @param verbose Whether to report each step as it starts (what, how many
#'   points, neighbours and threads) and its elapsed time when it ends, and
#'   the progress of a long neighbour search, through [message()]: silence
#'   them with `verbose = FALSE` or [suppressMessages()].
#'
#' @return An object of class `quorlin_clusters`, a list with:
#'   * `membership`: the cluster of every point, an integer vector numbered
#'     from 1 by size (1 the largest, ties in the order the clusters first
#'     appear), named by the row names of `data` (or of `neighbours`) if it
#'     has any;
#'   * `graph`: the weighted igraph graph that was clustered;
#'   * `neighbours`: the neighbour matrix;
#'   * `modularity`: the modularity of the clusters at `resolution`, `NA`
#'     when the graph has no edges;
#'   * `method`, `resolution`: as given;
#'   * `coordinates`: the first two columns of `data`, for [plot()], or
#'     `NULL`;
#'   * `isolated`: the number of points without any edge (after pruning),
#'     each a cluster of its own.
#'
#'   It has methods for `print()`, `summary()`, `plot()`,
#'   `as.data.frame()` and `str()`.
#'
#' @seealso [recluster()] and [resolution_sweep()] for other resolutions,
#'   [cluster_points.Seurat()] for single-cell objects,
#'   [plot.quorlin_clusters()].
#' @examplesIf requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5)
#' fit
#' table(fit$membership, cells$group)
#' @export
cluster_points <- function(data = NULL, ...) UseMethod("cluster_points")

#' @rdname cluster_points
#' @export
cluster_points.default <- function(data = NULL, k = 30, resolution = 1,
                                   method = c("leiden", "louvain"), prune = 0,
                                   neighbours = NULL,
                                   search = c("auto", "approximate", "exact"),
                                   threads = 1, verbose = TRUE, ...) {
  check_dots(...)
  check_resolution(resolution)
  fit <- new_fit(data, k = k, method = method, prune = prune, neighbours = neighbours,
                 search = search, threads = threads, verbose = verbose,
                 given = c(k = !missing(k), search = !missing(search),
                           threads = !missing(threads)))
  fit$resolution <- resolution
  labels <- fit$labels
  fit$labels <- NULL
  fit <- cluster_graph(fit, reporter(verbose), labels)
  name_vertices(fit, labels)
}

# A result before its clustering: the search, the weights and the graph,
# with the arguments checked. The graph's vertices are not named yet (see
# cluster_graph()); `labels` holds the names.
new_fit <- function(data, k, method, prune, neighbours, search, threads, verbose, given) {
  method <- check_choice(method, "method", c("leiden", "louvain"))
  check_prune(prune)
  check_flag(verbose, "verbose")
  if (is.null(neighbours)) {
    search <- check_choice(search, "search", c("auto", "approximate", "exact"))
    threads <- check_threads(threads)
    if (is.null(data)) {
      abort_argument("Give the points as `data`, or a neighbour matrix as `neighbours`.")
    }
    data <- check_data(data)
    k <- check_whole(k, "k")
    if (nrow(data) < k) {
      abort_argument(sprintf("`data` has %d rows, fewer than `k` = %d neighbours.",
                             nrow(data), k))
    }
  } else {
    neighbours <- as_neighbours(neighbours)
    ignored <- names(given)[given]
    if (length(ignored)) {
      warn(sprintf(
        "%s %s not used when `neighbours` is given: the neighbour matrix has %d columns.",
        paste0("`", ignored, "`", collapse = ", "),
        if (length(ignored) == 1) "is" else "are", ncol(neighbours)),
        "quorlin_warning_ignored")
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
      "Neighbour search: %d points, k = %d, %s, %d thread%s", n, k,
      if (search == "exact") "exact (RANN)" else "approximate (HNSW)",
      threads, if (threads == 1) "" else "s"),
      search_neighbours(data, k, search, threads, progress_reporter(say)))
    # Frees the search index.
    release(length(neighbours))
  }
  n <- nrow(neighbours)
  pairs <- timed(say, sprintf("Jaccard weights: %d points, %d neighbours each",
                              n, ncol(neighbours)),
                 jaccard_pairs(neighbours, prune))
  isolated <- sum(tabulate(pairs$lo, n) + tabulate(pairs$hi, n) == 0L)
  # The pairs' ends are not needed once they are edges: they go before
  # igraph's constructor takes its memory.
  graph <- timed(say, sprintf("Graph: %d points, %d edges", n, length(pairs$lo)), {
    edges <- pair_edges(pairs)
    weight <- pairs$weight
    rm(pairs)
    release(length(neighbours))
    weighted_graph(edges, weight, n)
  })
  rm(edges, weight)
  if (isolated > 0) {
    say("  %d point%s without any edge%s, each a cluster of its own", isolated,
        if (isolated == 1) " has" else "s have",
        if (prune > 0) sprintf(" after pruning at %g", prune) else "")
  }
  release(length(neighbours))
  structure(
    list(membership = NULL, graph = graph, neighbours = neighbours,
         modularity = NULL, method = method, resolution = NULL,
         coordinates = if (!is.null(data)) data[, seq_len(min(2, ncol(data))), drop = FALSE],
         isolated = isolated, labels = labels),
    class = "quorlin_clusters"
  )
}

# Naming the vertices copies the graph, so it comes after the clustering.
name_vertices <- function(fit, labels) {
  if (!is.null(labels)) {
    fit$graph <- igraph::set_vertex_attr(fit$graph, "name", value = labels)
  }
  fit
}

check_dots <- function(...) {
  if (...length() == 0) return(invisible())
  given <- names(list(...))
  given <- if (is.null(given)) rep("", ...length()) else given
  abort_argument(sprintf(
    "Unknown argument%s %s; see ?cluster_points for the arguments of each kind of `data`.",
    if (...length() == 1) "" else "s",
    paste(ifelse(nzchar(given), paste0("`", given, "`"), "unnamed"), collapse = ", ")))
}

#' Cluster the graph of a result again
#'
#' `recluster()` clusters the graph of a [cluster_points()] result at
#' another resolution, or with the other method, without searching and
#' weighing again. `resolution_sweep()` does so at several resolutions at
#' once, as Seurat's `FindClusters(resolution = c(...))` and bluster's
#' `clusterSweep()` do.
#'
#' @param fit A `quorlin_clusters` object, as [cluster_points()] returns.
#' @param resolution The resolution of the modularity: for `recluster()` a
#'   positive number, for `resolution_sweep()` one or more, each at most
#'   1e4.
#' @param method `"leiden"` or `"louvain"`; by default the method of `fit`.
#' @param seed `NULL`, to go on with R's random numbers from resolution to
#'   resolution, or a whole number given to [set.seed()] before each
#'   resolution, so that each column is what `set.seed(seed)` and
#'   `recluster(fit, resolution)` give.
#' @param verbose Whether to report the clustering step and its time.
#'
#' @return `recluster()`: a `quorlin_clusters` object with the same graph,
#'   neighbours and coordinates as `fit` and the new membership, modularity,
#'   method and resolution. With the same seed it is the result of
#'   [cluster_points()] at that resolution.
#'
#'   `resolution_sweep()`: an object of class `quorlin_sweep`, a list with
#'   `membership`, a data frame with one factor column per resolution
#'   (named `res.` and the resolution, as Seurat names its own) and one row
#'   per point (named by the points' names), and `summary`, a data frame
#'   with the `resolution`, the number of `clusters` and the `modularity`
#'   of each.
#' @examplesIf requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5,
#'                       verbose = FALSE)
#' finer <- recluster(fit, resolution = 2)
#' c(coarse = max(fit$membership), fine = max(finer$membership))
#'
#' sweep <- resolution_sweep(fit, c(0.25, 0.5, 1, 2), seed = 1, verbose = FALSE)
#' sweep
#' head(sweep$membership)
#' @export
recluster <- function(fit, resolution, method = fit$method, verbose = TRUE) {
  check_fit(fit, "fit")
  check_resolution(resolution)
  method <- check_choice(method, "method", c("leiden", "louvain"))
  check_flag(verbose, "verbose")
  check_installed("igraph", "to cluster the graph")
  fit$method <- method
  fit$resolution <- resolution
  cluster_graph(fit, reporter(verbose), igraph::vertex_attr(fit$graph, "name"))
}

#' @rdname recluster
#' @export
resolution_sweep <- function(fit, resolution, method = fit$method, seed = NULL,
                             verbose = TRUE) {
  check_fit(fit, "fit")
  check_resolution(resolution, several = TRUE)
  method <- check_choice(method, "method", c("leiden", "louvain"))
  if (!is.null(seed)) seed <- check_whole(seed, "seed", at_least = 0)
  check_flag(verbose, "verbose")
  check_installed("igraph", "to cluster the graph")
  fit$method <- method
  cluster_each(fit, resolution, seed, reporter(verbose), igraph::vertex_attr(fit$graph, "name"))
}

# One clustering of the graph of `fit` a resolution.
cluster_each <- function(fit, resolution, seed, say, labels) {
  fits <- lapply(resolution, function(r) {
    if (!is.null(seed)) set.seed(seed)
    fit$resolution <- r
    cluster_graph(fit, say, labels)
  })
  membership <- lapply(fits, function(f) cluster_factor(f$membership))
  names(membership) <- paste0("res.", resolution)
  membership <- as.data.frame(membership, optional = TRUE)
  rownames(membership) <- labels
  structure(list(
    membership = membership,
    summary = data.frame(
      resolution = resolution,
      clusters = vapply(fits, function(f) max(c(0L, f$membership)), integer(1)),
      modularity = vapply(fits, function(f) f$modularity, numeric(1)))),
    class = "quorlin_sweep")
}

#' @export
print.quorlin_sweep <- function(x, ...) {
  cat(sprintf("<quorlin_sweep> %d points at %d resolutions\n",
              nrow(x$membership), nrow(x$summary)))
  print(x$summary, row.names = FALSE, digits = 4)
  invisible(x)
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
  membership <- by_size(as.integer(igraph::membership(communities)))
  names(membership) <- labels
  modularity <- igraph::modularity(graph, membership, weights = weight,
                                   resolution = resolution)
  # A graph without edges has no modularity; igraph says NaN.
  fit$modularity <- if (is.finite(modularity)) modularity else NA_real_
  fit$membership <- membership
  fit
}

# Clusters renumbered by size, 1 the largest; ties in order of first
# appearance.
by_size <- function(membership) {
  count <- max(c(0L, membership))
  size <- tabulate(membership, count)
  first <- match(seq_len(count), membership)
  label <- integer(count)
  label[order(-size, first)] <- seq_len(count)
  label[membership]
}

cluster_factor <- function(membership) {
  factor(unname(membership), levels = seq_len(max(c(0L, membership))))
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
