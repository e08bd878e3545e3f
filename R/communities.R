#' Cluster the graph of a result again
#'
#' `recluster()` clusters the graph of a [cluster_points()] result at
#' another resolution, or with the other method, without searching and
#' weighing again. `resolution_sweep()` does so at several resolutions at
#' once, as Seurat's `FindClusters(resolution = c(...))` and bluster's
#' `clusterSweep()` do. Both also take a Seurat object or a
#' SingleCellExperiment that [cluster_points()] clustered: they cluster the
#' graph it stored there, and write the new clusters back as
#' `cluster_points()` does (see [cluster_points.Seurat()]).
#'
#' @param fit A `quorlin_clusters` object, as [cluster_points()] returns, or
#'   a Seurat object or SingleCellExperiment that `cluster_points()`
#'   clustered.
#' @param resolution The resolution of the modularity: for `recluster()` a
#'   positive number, for `resolution_sweep()` one or more, each at most
#'   1e4. On an object, `recluster()` takes several too.
#' @param method `"leiden"` or `"louvain"`; by default the method of `fit`
#'   (on an object, the method it was clustered with).
#' @param seed `NULL`, to go on with R's random numbers from resolution to
#'   resolution, or a whole number given to [set.seed()] before each
#'   resolution, so that each column is what `set.seed(seed)` and
#'   `recluster(fit, resolution)` give.
#' @param group_singletons `TRUE` to put each cluster of one point into the
#'   cluster it is most connected to, as [cluster_points()] does; by
#'   default as `fit` was clustered.
#' @param stability For `resolution_sweep()` on a result, whether to
#'   measure how stable each resolution's clusters are (see
#'   [quorlin_sweep]): four more clusterings a resolution.
#' @param threads For `resolution_sweep()` on a result, the number of
#'   processes the stability's clusterings run in (where R can fork); the
#'   answers are the same on any number.
#' @param BPPARAM For `resolution_sweep()`, `NULL` or a
#'   BiocParallelParam whose workers run the resolutions (and, on a
#'   result, the stability's clusterings, instead of `threads`), with the
#'   same answers: each resolution gets a seed drawn first (the one given,
#'   where `seed` is), and each seed the caller's generators.
#' @param verbose Whether to report the clustering step and its time; for
#'   a result, by default as `cluster_points()` was asked to.
#' @param ... Unused; for the methods.
#'
#' @return `recluster()`: a `quorlin_clusters` object with the same graph,
#'   neighbours and coordinates as `fit` and the new membership, modularity,
#'   method and resolution. With the same seed it is the result of
#'   [cluster_points()] at that resolution. For a result of a sketch, the
#'   sketch's graph is clustered again and the new clusters carried to all
#'   points by the same nearest sketch points. On an object: the object, with
#'   the new columns and labels.
#'
#'   `resolution_sweep()`: a [quorlin_sweep] object (on an object: the
#'   object, with one column a resolution).
#' @examplesIf length(find.package(c("igraph", "RANN"), quiet = TRUE)) == 2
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
recluster <- function(fit, resolution, ...) UseMethod("recluster")

#' @rdname recluster
#' @export
recluster.default <- function(fit, resolution, ...) {
  call <- entry_call("recluster")
  abort(sprintf("`fit` must be a result of cluster_points(), not %s.", describe(fit)),
        call = call)
}

#' @rdname recluster
#' @export
recluster.quorlin_clusters <- function(fit, resolution, method = fit$method, seed = NULL,
                                       verbose = fit_verbose(fit),
                                       group_singletons = fit_grouped(fit), ...) {
  call <- entry_call("recluster")
  validate_clusters(fit, "fit", call)
  settings <- recluster_settings(resolution, method, seed, verbose, ..., several = FALSE,
                                 group_singletons = group_singletons, call = call)
  found <- recluster_graph(fit$graph, fit$sketch, settings)[[1]]
  new_clusters(found$membership, fit$graph, fit$neighbours, found$modularity,
               settings$method, resolution, fit$coordinates, fit$isolated,
               if (is.null(fit$recall)) NA_real_ else fit$recall,
               names = names(fit$membership), sketch = fit$sketch, verbose = fit_verbose(fit),
               group_singletons = settings$group_singletons, distances = fit$distances)
}

#' @rdname recluster
#' @export
resolution_sweep <- function(fit, resolution, ...) UseMethod("resolution_sweep")

#' @rdname recluster
#' @export
resolution_sweep.default <- function(fit, resolution, ...) {
  call <- entry_call("resolution_sweep")
  abort(sprintf("`fit` must be a result of cluster_points(), not %s.", describe(fit)),
        call = call)
}

#' @rdname recluster
#' @export
resolution_sweep.quorlin_clusters <- function(fit, resolution, method = fit$method,
                                              seed = NULL, verbose = fit_verbose(fit),
                                              group_singletons = fit_grouped(fit),
                                              stability = TRUE, threads = 1, BPPARAM = NULL,
                                              ...) {
  call <- entry_call("resolution_sweep")
  validate_clusters(fit, "fit", call)
  settings <- recluster_settings(resolution, method, seed, verbose, ...,
                                 group_singletons = group_singletons, call = call)
  check_flag(stability, "stability", call)
  workers <- as_workers(threads, BPPARAM, !missing(threads), call)
  with_pool(workers$pool, resolution_sweep_of(fit, resolution, seed, settings, stability,
                                              workers$threads, workers$pool, call))
}

resolution_sweep_of <- function(fit, resolution, seed, settings, stability, threads, pool,
                                call = NULL) {
  found <- recluster_graph(fit$graph, fit$sketch, settings, pool, call)
  scores <- if (stability) {
    # The clusters on the graph's points: a sketch's points hold every
    # cluster carried from them.
    on_graph <- lapply(found, function(f) {
      if (is.null(fit$sketch)) f$membership else f$membership[fit$sketch$rows]
    })
    if (!is.null(seed)) set.seed(seed)
    say <- reporter(settings$verbose)
    per_cluster <- timed(say, sprintf(
      "Stability: %d more clusterings a resolution, %d points, %s", stability_runs,
      igraph::vcount(fit$graph), workers_label(threads, pool)),
      sweep_stability(fit$graph, on_graph, settings$method, resolution,
                      settings$group_singletons, threads, call, pool))
    lapply(seq_along(resolution), function(r) {
      list(clusters = per_cluster[[r]],
           overall = weighted_stability(per_cluster[[r]], on_graph[[r]]))
    })
  }
  new_sweep(found, resolution, names(fit$membership), scores)
}

#' Clusters at several resolutions
#'
#' What [resolution_sweep()] returns: an object of class `quorlin_sweep`,
#' a list with
#' * `membership`: a data frame with one factor column per resolution
#'   (named `res.` and the resolution, as Seurat names its own), clusters
#'   numbered from 1 by size, and one row per point, named by the points'
#'   names;
#' * `summary`: a data frame with the `resolution`, the number of
#'   `clusters`, the `modularity` and the `stability` of each;
#' * `stability`: for each resolution, the stability of each cluster (by
#'   its number), or `NULL` where the sweep measured none.
#'
#' A cluster's stability is its mean agreement with the clusters of four
#' more clusterings of the same graph at that resolution: two from other
#' random starts, two of a random 80 % of the points. Agreement is the
#' Jaccard index of the cluster and the other clustering's cluster that
#' overlaps it most, on the points both hold; a resolution's stability is
#' its clusters' weighted by their sizes. A cluster that stays whole scores
#' near 1; one cut out of a larger group only because the resolution asks
#' for more clusters is cut elsewhere each time and scores lower (0.75 and
#' above is usually taken as stable, below 0.5 as not there). It costs
#' four more clusterings a resolution: on 1e5 points of 20 groups, a sweep
#' of three resolutions took 12.4 s without it, 37.8 s with it, and 23.9 s
#' with it on `threads = 4`.
#'
#' It prints as the summary; [plot()] shows the number of clusters and
#' the stability against the resolution.
#' @param x A `quorlin_sweep` object.
#' @param ... Unused.
#' @examplesIf length(find.package(c("igraph", "RANN"), quiet = TRUE)) == 2
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, verbose = FALSE)
#' sweep <- resolution_sweep(fit, c(0.25, 0.5, 1), seed = 1, verbose = FALSE)
#' sweep$summary
#' table(sweep$membership$res.0.5, cells$group)
#' @name quorlin_sweep
NULL

new_sweep <- function(found, resolution, names, scores = NULL) {
  membership <- lapply(found, function(f) cluster_factor(f$membership))
  names(membership) <- paste0("res.", resolution)
  membership <- as.data.frame(membership, optional = TRUE)
  rownames(membership) <- names
  structure(list(
    membership = membership,
    summary = data.frame(
      resolution = resolution,
      clusters = vapply(found, function(f) max(c(0L, f$membership)), integer(1)),
      modularity = vapply(found, function(f) f$modularity, numeric(1)),
      stability = if (is.null(scores)) NA_real_ else
        vapply(scores, function(s) s$overall, numeric(1))),
    stability = if (!is.null(scores)) {
      stats::setNames(lapply(scores, function(s) s$clusters), paste0("res.", resolution))
    }),
    class = "quorlin_sweep")
}

#' @rdname quorlin_sweep
#' @export
plot.quorlin_sweep <- function(x, ...) {
  call <- entry_call("plot")
  summary <- x$summary
  if (!is.data.frame(summary) || !nrow(summary)) {
    abort("`x` has no resolutions to plot.", call = call)
  }
  old <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 1, 1))
  on.exit(graphics::par(old))
  graphics::plot(summary$resolution, summary$clusters, type = "b", log = "x", pch = 19,
                 xlab = "resolution", ylab = "clusters")
  stability <- summary$stability
  if (all(is.na(stability))) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "no stability measured")
  } else {
    graphics::plot(summary$resolution, stability, type = "b", log = "x", pch = 19,
                   ylim = c(0, 1), xlab = "resolution", ylab = "stability")
    graphics::abline(h = 0.75, lty = 2, col = "grey")
  }
  invisible(x)
}

#' @rdname quorlin_sweep
#' @export
print.quorlin_sweep <- function(x, ...) {
  cat(sprintf("<quorlin_sweep> %d points at %d resolutions\n",
              nrow(x$membership), nrow(x$summary)))
  print(x$summary, row.names = FALSE, digits = 4)
  invisible(x)
}

# Whether the call that made `fit` reported its steps.
fit_verbose <- function(fit) !isFALSE(attr(fit, "verbose"))

# Whether its singletons were put into other clusters.
fit_grouped <- function(fit) isTRUE(attr(fit, "group_singletons"))

# The re-clustering stage of every recluster() and resolution_sweep()
# method: one check of its settings, then the stored graph clustered at
# each resolution and, for a sketch, carried to all points.
recluster_settings <- function(resolution, method, seed, verbose, ..., several = TRUE,
                               group_singletons = FALSE, call = NULL) {
  if (missing(resolution)) {
    abort(sprintf("Give `resolution`, %s to cluster the graph at.",
                  if (several) "one or more resolutions" else "the resolution"), call = call)
  }
  check_dots(..., help = "recluster", call = call)
  check_resolution(resolution, several = several, call = call)
  method <- as_choice(method, "method", c("leiden", "louvain"), call)
  if (!is.null(seed)) check_whole(seed, "seed", at_least = 0, call = call)
  check_flag(verbose, "verbose", call)
  check_flag(group_singletons, "group_singletons", call)
  list(resolution = resolution, method = method, seed = seed, verbose = verbose,
       group_singletons = group_singletons)
}

recluster_graph <- function(graph, sketch, settings, pool = NULL, call = NULL) {
  say <- reporter(settings$verbose)
  carry_found(sweep_graph(graph, settings$method, settings$resolution, settings$seed, say,
                          settings$group_singletons, pool, call), sketch, say)
}

# One clustering of the graph a resolution; with a seed, each as a fresh
# call after set.seed(seed). On a pool, the resolutions run on its workers,
# each with a seed drawn here where none is given, so that the answers do
# not depend on the workers.
sweep_graph <- function(graph, method, resolution, seed, say, group_singletons = FALSE,
                        pool = NULL, call = NULL) {
  if (!is.null(pool) && length(resolution) > 1) {
    seeds <- if (is.null(seed)) sample.int(.Machine$integer.max, length(resolution))
             else rep(seed, length(resolution))
    quiet <- function(...) NULL
    kinds <- RNGkind()
    return(timed(say, sprintf(
      "Clustering: %s, resolutions %s, %d points, on `BPPARAM` (%s)", method,
      paste(format(resolution), collapse = ", "), igraph::vcount(graph), pool_label(pool)),
      pool_map(seq_along(resolution), function(at) {
        seeded(seeds[at], kinds)
        cluster_graph(graph, method, resolution[at], quiet, group_singletons)
      }, pool, "clustering", sprintf("resolution %g", resolution), call)))
  }
  lapply(resolution, function(r) {
    if (!is.null(seed)) set.seed(seed)
    cluster_graph(graph, method, r, say, group_singletons)
  })
}

# Clusters a graph: the membership numbered by size, and the modularity.
cluster_graph <- function(graph, method, resolution, say, group_singletons = FALSE) {
  check_installed("igraph", "to cluster the graph")
  # igraph's clustering of a graph with vertex names takes about a kilobyte
  # more a vertex; the names belong to the result anyway.
  if (!is.null(igraph::vertex_attr(graph, "name"))) {
    graph <- igraph::delete_vertex_attr(graph, "name")
  }
  weight <- igraph::edge_attr(graph, "weight")
  communities <- timed(say, sprintf("Clustering: %s, resolution %g, %d points",
                                    method, resolution, igraph::vcount(graph)),
    switch(method,
      louvain = igraph::cluster_louvain(graph, weights = weight, resolution = resolution),
      leiden = leiden(graph, weight, resolution)
    ))
  membership <- as.integer(igraph::membership(communities))
  if (group_singletons) membership <- merge_singletons(graph, membership, weight)
  membership <- number_by_size(membership)
  modularity <- igraph::modularity(graph, membership, weights = weight,
                                   resolution = resolution)
  # A graph without edges has no modularity; igraph says NaN.
  list(membership = membership,
       modularity = if (is.finite(modularity)) modularity else NA_real_)
}

# Each cluster of one point joins the cluster it is most connected to, as
# Seurat's `group.singletons` does: the weight of its edges into a cluster
# over the cluster's size, the larger cluster where they tie (Seurat draws
# one). A point without any edge into a larger cluster stays alone.
merge_singletons <- function(graph, membership, weight) {
  size <- tabulate(membership)
  single <- which(size[membership] == 1L)
  if (!length(single)) return(membership)
  # The singletons' rows of the adjacency matrix, both ends of each edge.
  adjacency <- igraph::as_adjacency_matrix(graph, attr = if (!is.null(weight)) "weight",
                                           sparse = TRUE)
  edges <- Matrix::summary(methods::as(adjacency[single, , drop = FALSE], "CsparseMatrix"))
  from <- single[edges$i]
  cluster <- membership[edges$j]
  keep <- size[cluster] > 1L
  if (!any(keep)) return(membership)
  from <- from[keep]
  cluster <- cluster[keep]
  # The weight into each cluster, summed, over the cluster's size.
  key <- (from - 1) * length(size) + cluster
  total <- tapply(if (is.null(edges$x)) rep(1, length(key)) else edges$x[keep], key, sum)
  first <- match(as.numeric(names(total)), key)
  score <- as.numeric(total) / size[cluster[first]]
  o <- order(from[first], -score, -size[cluster[first]], cluster[first])
  best <- first[o][!duplicated(from[first][o])]
  membership[from[best]] <- cluster[best]
  membership
}

# Clusters renumbered by size, 1 the largest; ties in order of first
# appearance.
number_by_size <- function(membership) {
  count <- max(c(0L, membership))
  size <- tabulate(membership, count)
  first <- match(seq_len(count), membership)
  label <- integer(count)
  label[order(-size, first)] <- seq_len(count)
  label[membership]
}

cluster_factor <- function(membership, from = 1L) {
  count <- max(c(0L, membership))
  factor(unname(membership) - 1L + from, levels = seq_len(count) - 1L + from)
}

# igraph 2.1 renamed Leiden's `resolution_parameter` to `resolution`.
leiden <- function(graph, weight, resolution) {
  args <- list(graph, objective_function = "modularity", weights = weight)
  name <- if ("resolution" %in% names(formals(igraph::cluster_leiden))) "resolution"
          else "resolution_parameter"
  args[[name]] <- resolution
  do.call(igraph::cluster_leiden, args)
}
