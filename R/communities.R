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
#' @param seed `NULL`, or a whole number given to [set.seed()] before each
#'   resolution, so that each column is what `set.seed(seed)` and
#'   `recluster(fit, resolution)` give. Without it, one number drawn from
#'   R's random numbers seeds the call, each resolution's clustering and
#'   stability from it and the resolution alone. Either way a resolution
#'   gets the same clusters and score swept alone or among others, on any
#'   `threads` or `BPPARAM`, and R's random numbers go on after the call as
#'   they would on any of them: as before the call where `seed` is given,
#'   one number further where not. `recluster()` at one resolution without
#'   a seed goes on with R's random numbers, as [cluster_points()] does.
#' @param group_singletons `TRUE` to put each cluster of one point into the
#'   cluster it is most connected to, as [cluster_points()] does; by
#'   default as `fit` was clustered.
#' @param stability For `resolution_sweep()`, whether to measure how stable
#'   each resolution's clusters are (see [quorlin_sweep]): four more
#'   clusterings a resolution.
#' @param threads For `resolution_sweep()`, the number of processes the
#'   stability's clusterings run in (where R can fork); by default the
#'   `threads` the clustering of `fit` searched on, cut to the cores this
#'   process may use. The answers are the same on any number.
#' @param BPPARAM For `resolution_sweep()`, `NULL` or a
#'   BiocParallelParam whose workers run the resolutions, one alone too
#'   where its graph has 2^20 edges or more (and, on a result, the
#'   stability's clusterings, instead of `threads`),
#'   with the same answers: each resolution gets a seed drawn first (the one
#'   given, where `seed` is), and each seed the caller's generators.
#' @param overwrite For a SingleCellExperiment, whether its `colLabels()`
#'   may be replaced where `cluster_points()` did not write them (the user's
#'   cell types, say); they are refused otherwise, before any work.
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
#'   object, with one column a resolution, and the sweep kept where
#'   [sweep_of()] finds it).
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
               group_singletons = settings$group_singletons, distances = fit$distances,
               threads = fit_threads(fit))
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
                                              stability = TRUE, threads = fit_threads(fit),
                                              BPPARAM = NULL, ...) {
  call <- entry_call("resolution_sweep")
  validate_clusters(fit, "fit", call)
  settings <- recluster_settings(resolution, method, seed, verbose, ...,
                                 group_singletons = group_singletons, call = call)
  workers <- sweep_workers(stability, threads, !missing(threads), BPPARAM, call)
  with_pool(workers$pool, sweep_graph_of(fit$graph, fit$sketch, names(fit$membership),
                                         resolution, seed, settings, stability, workers,
                                         call)$sweep)
}

# Where a sweep runs: on `threads`, by default those of the fit as this
# process may use them now, or on `BPPARAM`.
sweep_workers <- function(stability, threads, given, BPPARAM, call = NULL) {
  check_flag(stability, "stability", call)
  if (!given && is.numeric(threads) && length(threads) == 1 && !is.na(threads)) {
    threads <- min(threads, available_cores())
  }
  as_workers(threads, BPPARAM, given, call)
}

# A sweep's clusterings and their stability, each resolution's from seeds
# made from the call's seed (`seed`, or one drawn) and the resolution alone:
# the clusterings (`found`, in the graph's order, carried to all points for
# a sketch) and the sweep, its rows `order` of the points named `names`,
# its clusters numbered `from` on; on `workers` (workers_of()).
sweep_graph_of <- function(graph, sketch, names, resolution, seed, settings, stability,
                           workers, call = NULL, order = NULL, from = 1L) {
  base <- seed %||% draw_seed()
  seeds <- resolution_seeds(seed, resolution, base)
  say <- reporter(settings$verbose)
  # On workers the sweep's own clusterings run beside the stability's.
  beside <- stability && (workers$threads > 1 || !is.null(workers$pool))
  keeping_random_state({
    runs <- NULL
    if (beside) {
      runs <- timed(say, sprintf(
        "Clustering and stability: %s, resolutions %s, %d more clusterings each, %d points, %s",
        settings$method, paste(format(resolution), collapse = ", "), stability_runs,
        igraph::vcount(graph), workers_label(workers)),
        sweep_stability(graph, NULL, settings$method, resolution, settings$group_singletons,
                        workers, call, base, seeds))
      found <- carry_found(runs$found, sketch, say)
    } else {
      found <- recluster_graph(graph, sketch, settings, workers, call, seeds = seeds)
    }
    scores <- if (stability) {
      # The clusters on the graph's points: a sketch's points hold every
      # cluster carried from them.
      on_graph <- lapply(found, function(f) {
        if (is.null(sketch)) f$membership else f$membership[sketch$rows]
      })
      if (is.null(runs)) {
        runs <- timed(say, sprintf(
          "Stability: %d more clusterings a resolution, %d points, %s", stability_runs,
          igraph::vcount(graph), workers_label(workers)),
          sweep_stability(graph, on_graph, settings$method, resolution,
                          settings$group_singletons, workers, call, base))
      }
      per_cluster <- stability_scores(runs, on_graph)
      lapply(seq_along(resolution), function(r) {
        list(clusters = per_cluster[[r]],
             overall = weighted_stability(per_cluster[[r]], on_graph[[r]]))
      })
    }
    list(found = found, sweep = new_sweep(found, resolution, names, scores, order, from))
  })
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
#' more clusterings of the same graph at nearby resolutions: two from other
#' random starts, two of a random 80 % of the points, each kind once at the
#' resolution divided by 1.5 and once multiplied by 1.5. Agreement is the
#' Jaccard index of the cluster and the other clustering's cluster that
#' overlaps it most, on the points both hold; a resolution's stability is
#' its clusters' weighted by their sizes. A cluster that stays whole scores
#' near 1; one cut out of a larger group only because the resolution asks
#' for more clusters is cut elsewhere each time and scores lower, and so
#' does one that holds groups a slightly higher resolution parts. Each
#' resolution's runs are seeded from the call's seed and the resolution
#' alone, so its score is the same swept alone or among others.
#'
#' Read the scores against each other and with the number of clusters, not
#' against a fixed level: how high they run depends on the data, so no
#' threshold holds across data sets. On six data sets of known groups the
#' resolution that matched the groups best scored within 0.001 of the
#' sweep's best; a score well below the best marks clusters the resolution
#' forces out of larger ones. Merged groups still score near the best
#' where they overlap (two clusters of ten overlapping groups 0.830, the
#' nine that matched them best 0.870), so among the resolutions near the
#' best, the finer is the likelier. The measured tables are in
#' bench/notebooks/clustering.md#stability-nearby. `plot()` marks the most
#' stable score less 0.02.
#'
#' It costs four more clusterings a resolution, run on the `threads` of the
#' fit by default: on 1e5 points of 20 groups, a sweep of three
#' resolutions took 12.4 s without it, 37.8 s with it on one thread, and
#' 23.9 s with it on `threads = 4`. On `BPPARAM`'s workers, each reads the
#' graph from a file once: on a `BatchtoolsParam` of 4, two resolutions of
#' a graph of 4.8e6 edges took 22 to 29 s.
#'
#' It prints as the summary; [plot()] shows the number of clusters and
#' the stability against the resolution, in resolution order;
#' `as.data.frame()` gives one row per point, its name (where the points
#' are named) and its cluster at each resolution.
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

new_sweep <- function(found, resolution, names, scores = NULL, order = NULL, from = 1L) {
  if (is.null(order)) order <- seq_along(found[[1]]$membership)
  membership <- lapply(found, function(f) cluster_factor(f$membership[order], from))
  names(membership) <- paste0("res.", resolution)
  membership <- as.data.frame(membership, optional = TRUE)
  # Cells a sketch assay's graph does not hold have no name there.
  if (!anyNA(names[order])) rownames(membership) <- names[order]
  label <- function(s) stats::setNames(s, seq_along(s) - 1L + from)
  structure(list(
    membership = membership,
    summary = data.frame(
      resolution = resolution,
      clusters = vapply(found, function(f) max(c(0L, f$membership)), integer(1)),
      modularity = vapply(found, function(f) f$modularity, numeric(1)),
      stability = if (is.null(scores)) NA_real_ else
        vapply(scores, function(s) s$overall, numeric(1))),
    stability = if (!is.null(scores)) {
      stats::setNames(lapply(scores, function(s) label(s$clusters)), paste0("res.", resolution))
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
  # In resolution order, every resolution swept named on its axis.
  summary <- summary[order(summary$resolution), , drop = FALSE]
  at <- summary$resolution
  old <- graphics::par(mfrow = c(1, 2), mar = c(4, 4, 1, 1))
  on.exit(graphics::par(old))
  panel <- function(y, ylab, ylim = NULL) {
    graphics::plot(at, y, type = "b", log = "x", pch = 19, xaxt = "n", ylim = ylim,
                   xlab = "resolution", ylab = ylab)
    graphics::axis(1, at = at, labels = format(at, drop0trailing = TRUE))
  }
  panel(summary$clusters, "clusters")
  stability <- summary$stability
  if (all(is.na(stability))) {
    graphics::plot.new()
    graphics::text(0.5, 0.5, "no stability measured")
  } else {
    panel(stability, "stability", c(0, 1))
    # Read against the sweep's most stable resolution, not a fixed level.
    graphics::abline(h = max(stability, na.rm = TRUE) - 0.02, lty = 2, col = "grey")
  }
  invisible(x)
}

#' @rdname quorlin_sweep
#' @param row.names,optional Unused; for compatibility with the generic.
#' @export
as.data.frame.quorlin_sweep <- function(x, row.names = NULL, optional = FALSE, ...) {
  call <- entry_call("as.data.frame")
  membership <- x$membership
  if (!is.data.frame(membership)) abort("`x` holds no clusters of its points.", call = call)
  point <- rownames(membership)
  frame <- membership
  rownames(frame) <- NULL
  if (is.null(point) || identical(point, as.character(seq_len(nrow(frame))))) return(frame)
  cbind(data.frame(point = point, stringsAsFactors = FALSE), frame)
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

# The threads of the search that made `fit`: one where a pool ran it.
fit_threads <- function(fit) threads_or_one(attr(fit, "threads"))

# A count of threads a result or record kept, or one where it kept none
# (releases before 0.10.0) or no count.
threads_or_one <- function(threads) {
  if (is.numeric(threads) && length(threads) == 1 && !is.na(threads) && threads >= 1) {
    threads
  } else {
    1L
  }
}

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

# Edges from which one clustering runs on a pool's worker: Leiden on a
# sketch graph of 4.8e6 edges took the calling process 180 MB past its peak
# at 1e7 points, and 5 s; on a smaller graph a worker would cost a wave's
# latency for little (9 s on a BatchtoolsParam for 7e4 edges).
pool_clustering_edges <- 2^20

recluster_graph <- function(graph, sketch, settings, workers = workers_of(), call = NULL,
                            seeds = NULL) {
  say <- reporter(settings$verbose)
  carry_found(sweep_graph(graph, settings$method, settings$resolution, settings$seed, say,
                          settings$group_singletons, workers, call, seeds), sketch, say)
}

# One clustering of the graph a resolution. One resolution without a seed
# goes on with R's random numbers. Otherwise each resolution is clustered
# from a seed of its own (resolution_seeds(), or `seeds`), made before any
# runs: with `seed`, each as a fresh call after set.seed(seed). Then the
# answers do not depend on the runner (this process, or a pool's workers)
# nor on the other resolutions, and R's random state is left as the seeds'
# making left it.
# On a pool (`workers`), the resolutions run on its workers, and so does one
# alone where its graph is large, so that its memory is not this process's.
sweep_graph <- function(graph, method, resolution, seed, say, group_singletons = FALSE,
                        workers = workers_of(), call = NULL, seeds = NULL) {
  pool <- workers$pool
  if (length(resolution) == 1 && igraph::ecount(graph) < pool_clustering_edges) pool <- NULL
  onward <- is.null(seed) && is.null(seeds) && length(resolution) == 1
  if (onward && is.null(pool)) {
    return(list(cluster_graph(graph, method, resolution, say, group_singletons)))
  }
  if (!onward) seeds <- seeds %||% resolution_seeds(seed, resolution)
  kinds <- RNGkind()
  if (is.null(pool)) {
    return(keeping_random_state(lapply(seq_along(resolution), function(at) {
      seeded(seeds[at], kinds)
      cluster_graph(graph, method, resolution[at], say, group_singletons)
    })))
  }
  # Going on with R's random numbers, the worker starts from this process's
  # state, and hands back the one it leaves, as the clustering here would.
  if (onward && is.null(random_state())) set.seed(NULL)
  # The graph goes to the workers in a file of its own, unpacked: in a
  # BatchtoolsParam's jobs, compressed, a sketch graph of 4.8e6 edges took
  # 46 s to cluster, against 5 s here.
  path <- pool_file(graph)
  on.exit(unlink(path))
  context <- list(path = path, method = method, resolution = resolution,
                  seeds = seeds, kinds = kinds,
                  group_singletons = group_singletons, state = random_state())
  runs <- timed(say, sprintf(
    "Clustering: %s, resolution%s %s, %d points, on `BPPARAM` (%s)", method,
    if (length(resolution) == 1) "" else "s", paste(format(resolution), collapse = ", "),
    igraph::vcount(graph), pool_label(pool)),
    pool_map(lapply(seq_along(resolution), function(at) list(at = at, context = context)),
             remote_clustering, pool, "clustering", sprintf("resolution %g", resolution),
             call))
  if (onward) restore_random_state(runs[[1]]$state)
  lapply(runs, `[[`, "found")
}

# A worker's clustering at one resolution of a sweep_graph() on a pool: the
# found clusters, and the random state it leaves.
remote_clustering <- function(item) {
  context <- item$context
  at <- item$at
  graph <- pool_load(context$path)
  if (is.null(context$seeds)) {
    restore_random_state(context$state)
  } else {
    seeded(context$seeds[at], context$kinds)
  }
  found <- cluster_graph(graph, context$method, context$resolution[at], function(...) NULL,
                         context$group_singletons)
  list(found = found, state = random_state())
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
# one), then the lower number. The singletons go in passes, each pass
# every singleton with an edge into a larger cluster, the clusters grown by
# the passes before (Seurat merges one at a time, so that a singleton
# linked only to other singletons follows them); singletons linked only
# among themselves then make one cluster together. Only a point without
# any edge stays alone.
merge_singletons <- function(graph, membership, weight) {
  if (!any(tabulate(membership) == 1L)) return(membership)
  adjacency <- methods::as(igraph::as_adjacency_matrix(
    graph, attr = if (!is.null(weight)) "weight", sparse = TRUE), "CsparseMatrix")
  repeat {
    size <- tabulate(membership)
    single <- which(size[membership] == 1L)
    best <- most_connected(adjacency, single, membership, size)
    if (!length(best$from)) break
    membership[best$from] <- best$cluster
  }
  size <- tabulate(membership)
  single <- which(size[membership] == 1L)
  if (length(single) < 2) return(membership)
  # What is left links only to singletons, or to nothing.
  among <- igraph::induced_subgraph(graph, single)
  parts <- igraph::components(among)$membership
  linked <- tabulate(parts)[parts] > 1L
  membership[single[linked]] <- max(membership) + match(parts[linked], unique(parts[linked]))
  membership
}

# For each of the singletons `single` with an edge into a cluster of more
# than one point, that cluster it is most connected to.
most_connected <- function(adjacency, single, membership, size) {
  edges <- Matrix::summary(adjacency[single, , drop = FALSE])
  from <- single[edges$i]
  cluster <- membership[edges$j]
  keep <- size[cluster] > 1L
  if (!any(keep)) return(list(from = integer(), cluster = integer()))
  from <- from[keep]
  cluster <- cluster[keep]
  # The weight into each cluster, summed, over the cluster's size.
  key <- (from - 1) * length(size) + cluster
  total <- tapply(if (is.null(edges$x)) rep(1, length(key)) else edges$x[keep], key, sum)
  first <- match(as.numeric(names(total)), key)
  score <- as.numeric(total) / size[cluster[first]]
  o <- order(from[first], -score, -size[cluster[first]], cluster[first])
  best <- first[o][!duplicated(from[first][o])]
  list(from = from[best], cluster = cluster[best])
}

# The igraph release that clusters, which results and records keep: its
# Leiden and Louvain may give other clusters for one seed in another
# release (igraph 2.3 against 1.3.5: 26 of 48 cases identical).
igraph_version_text <- function() format(utils::packageVersion("igraph"))

# Clusters renumbered by size, 1 the largest; ties in order of first
# appearance.
number_by_size <- function(membership) {
  count <- if (length(membership)) max(membership) else 0L
  size <- tabulate(membership, count)
  # Each cluster's first point, a block at a time: match() would hash all.
  first <- integer(count)
  for (rows in row_blocks(length(membership), 2^18)) {
    part <- membership[rows]
    new <- !duplicated(part) & first[part] == 0L
    first[part[new]] <- rows[new]
  }
  label <- integer(count)
  label[order(-size, first)] <- seq_len(count)
  label[membership]
}

cluster_factor <- function(membership, from = 1L) {
  count <- max(c(0L, membership), na.rm = TRUE)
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
