# What the methods for single-cell objects share: their settings, the
# reduction they read, its rows aligned to the cells, and the message for
# an object that holds nothing to recluster.

# The settings of an object's clustering, its `...` (neighbours among them)
# included.
object_settings <- function(k, resolution, verbose, seed, method = c("leiden", "louvain"),
                            prune = 0, neighbours = NULL,
                            search = c("auto", "approximate", "exact"), threads = 1,
                            recall = 0.95, sketch = NULL, reproducible = FALSE,
                            group_singletons = FALSE, BPPARAM = NULL, ..., call = NULL) {
  check_dots(..., call = call)
  settings <- clustering_settings(k, resolution, method, prune, search,
                                  if (!missing(threads)) threads, verbose, recall,
                                  several = TRUE, sketch = sketch, reproducible = reproducible,
                                  group_singletons = group_singletons, BPPARAM = BPPARAM,
                                  call = call)
  if (!is.null(seed)) check_whole(seed, "seed", at_least = 0, call = call)
  settings$neighbours <- neighbours
  settings
}

# A column or graph the object holds that cluster_points() did not write
# (`ours()` says which it wrote) is never replaced unasked.
check_not_theirs <- function(names, have, ours, what, arg, overwrite, call = NULL) {
  theirs <- names[names %in% have & !ours(names)]
  if (overwrite || !length(theirs)) return(invisible())
  abort(sprintf(paste(
    "The object holds a %s \"%s\" that cluster_points() did not write; choose another",
    "`%s`, or give `overwrite = TRUE` to replace it."), what, theirs[1], arg), call = call)
}

# Records name the release that wrote them from 0.8.0 on.
package_version_text <- function() format(utils::packageVersion("quorlin"))

record_release <- function(record) {
  version <- if (is.list(record)) record$version
  if (is.character(version) && length(version) == 1 && !is.na(version)) {
    sprintf("quorlin %s", version)
  } else {
    "a release of quorlin before 0.8.0 (or another package)"
  }
}

not_clustered <- function(kind, what, name) {
  sprintf(paste(
    "`fit` is a %s that cluster_points() has not clustered: it holds no %s%s made",
    "by it. Cluster it with cluster_points() first."), kind, what,
    if (is.null(name)) "" else sprintf(" \"%s\"", name))
}

# A reduction the object has, by name.
check_reduction <- function(x, arg, have, missing, make, call = NULL) {
  check_name(x, arg, call)
  if (!x %in% have) {
    abort(sprintf(
      "%s \"%s\"; it has %s. Run %s first, or name one of them as `%s`.",
      missing, x, if (length(have)) paste0("\"", have, "\"", collapse = ", ") else "none",
      make, arg), call = call)
  }
}

# The columns `dims` of a reduction's embeddings, one row per cell.
reduction_columns <- function(points, dims, what, call = NULL) {
  if (is.null(dims)) return(points)
  if (!is.numeric(dims) || length(dims) == 0 || anyNA(dims) || any(dims != round(dims)) ||
      any(dims < 1) || any(dims > ncol(points)) || anyDuplicated(dims)) {
    abort(sprintf(
      "`dims` must be distinct column numbers from 1 to %d, the columns of the %s, not %s.",
      ncol(points), what, describe(dims)), call = call)
  }
  points[, dims, drop = FALSE]
}

# A reduction's rows, named by the cells: rows without names take the
# cells' names; named ones must be the object's cells.
cells_rows <- function(points, cells, what, call = NULL) {
  if (is.null(rownames(points))) {
    if (nrow(points) == length(cells)) rownames(points) <- cells
  } else if (nrow(points) != length(cells) || !setequal(rownames(points), cells)) {
    abort(sprintf("%s has rows that are not the object's cells; compute it again on this object.",
                  what), call = call)
  }
  if (nrow(points) != length(cells)) {
    abort(sprintf("%s has %d rows for %d cells; compute it again on this object.", what,
                  nrow(points), length(cells)), call = call)
  }
  points
}

# An object's graph clustered again at each resolution; for a sweep
# (`stability` not NULL) with the sweep too, its rows the object's cells
# (`order` of the graph's points `names`), its clusters numbered `from` on.
object_sweep <- function(graph, sketch, names, settings, stability, workers, call = NULL,
                         order = NULL, from = 1L) {
  with_pool(workers$pool, say = reporter(settings$verbose), {
    if (is.null(stability)) {
      list(found = recluster_graph(graph, sketch, settings, workers, call))
    } else {
      sweep_graph_of(graph, sketch, names, settings$resolution, settings$seed, settings,
                     stability, workers, call, order, from)
    }
  })
}

# The threads the record's clustering searched on, for its sweeps.
record_threads <- function(record) threads_or_one(if (is.list(record)) record$threads)

#' The sweep kept on a single-cell object
#'
#' [resolution_sweep()] on a Seurat object or a SingleCellExperiment writes
#' a cluster column for each resolution, and keeps the sweep itself (the
#' number of clusters, the modularity and the stability of each resolution,
#' and each cluster's stability) in the object's record: `misc$quorlin` of
#' a Seurat object, `metadata(sce)$quorlin` of a SingleCellExperiment.
#' `sweep_of()` returns it, as the [quorlin_sweep] that the sweep of a
#' result is, so that `plot()`, `print()` and `as.data.frame()` take it.
#' Its clusters are numbered as the object's columns number them (from 0
#' for Seurat).
#'
#' @param object A Seurat object or SingleCellExperiment that
#'   [resolution_sweep()] swept.
#' @return A [quorlin_sweep] object.
#' @examplesIf length(find.package(c("SeuratObject", "igraph", "RANN"), quiet = TRUE)) == 3
#' obj <- SeuratObject::pbmc_small
#' obj <- cluster_points(obj, k = 20, dims = 1:10, seed = 1, verbose = FALSE)
#' obj <- resolution_sweep(obj, c(0.5, 1, 2), seed = 1, verbose = FALSE)
#' sweep_of(obj)
#' plot(sweep_of(obj))
#' @export
sweep_of <- function(object) {
  call <- entry_call("sweep_of")
  record <- if (methods::is(object, "Seurat")) {
    methods::slot(object, "misc")$quorlin
  } else if (methods::is(object, "SingleCellExperiment")) {
    S4Vectors::metadata(object)$quorlin
  } else {
    abort(sprintf("`object` must be a Seurat object or a SingleCellExperiment, not %s.",
                  describe(object)), call = call)
  }
  sweep <- if (is.list(record)) record$sweep
  if (!inherits(sweep, "quorlin_sweep")) {
    abort(paste(
      "`object` holds no sweep of resolutions: run resolution_sweep() on it first",
      "(cluster_points() replaces the sweep of an earlier clustering)."), call = call)
  }
  sweep
}
