#' Cluster the cells of a Seurat or SingleCellExperiment object
#'
#' Clusters the cells of a single-cell object on one of its dimension
#' reductions, as [cluster_points()] does for a matrix, and returns the
#' object with the clusters added the way its ecosystem keeps them.
#'
#' * A Seurat object gets, for each resolution, a factor column
#'   `<graph_name>_res.<resolution>` in its cell metadata, as
#'   `FindClusters()` names its own; the column `column` and the idents
#'   hold the clusters of the last resolution; the Jaccard graph is stored
#'   in the object's graphs as a `Graph` named `graph_name`, its rows and
#'   columns named by the cells, so that `FindClusters(obj, graph.name =
#'   graph_name)` can cluster it too (and then writes its own columns
#'   under the same names).
#' * A SingleCellExperiment gets, for each resolution, a `colData` column
#'   `<column>_res.<resolution>`, and `colLabels()` holds the clusters of
#'   the last resolution.
#' * A Seurat `DimReduc` gives a `quorlin_clusters` result, as a matrix
#'   does.
#'
#' The search, the weights and the graph are made once, and each resolution
#' clusters the same graph. Clusters are numbered from 1 by size, as in
#' [cluster_points()].
#'
#' @param data A Seurat object, a SingleCellExperiment, or a Seurat
#'   `DimReduc`.
#' @param k,verbose As for [cluster_points()].
#' @param resolution One or more resolutions, each a positive number of at
#'   most 1e4.
#' @param ... More arguments for [cluster_points()], such as `method`,
#'   `prune`, `search` and `threads`.
#' @param reduction The name of the Seurat reduction to cluster on.
#' @param use_dimred The name of the SingleCellExperiment's reduced
#'   dimensions to cluster on.
#' @param dims The columns of the reduction to use, by number; all of them
#'   by default.
#' @param graph_name The name under which the Seurat object keeps the graph;
#'   by default the default assay's name followed by `_jaccard`, as Seurat's
#'   own graph is `RNA_snn`.
#' @param column The name of the column that holds the clusters of the last
#'   resolution (for a Seurat object), or the start of the columns' names
#'   (for a SingleCellExperiment).
#' @param seed `NULL`, or a whole number given to [set.seed()] before each
#'   resolution (as Seurat's `random.seed`), so that each resolution's
#'   clusters are those of a separate call after `set.seed(seed)`.
#'
#' @return The object with the clusters added (a `quorlin_clusters` object
#'   for a `DimReduc`).
#' @seealso [cluster_points()] for matrices, [resolution_sweep()].
#' @examplesIf requireNamespace("SeuratObject", quietly = TRUE) && requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' obj <- SeuratObject::pbmc_small
#' set.seed(1)
#' obj <- cluster_points(obj, k = 20, resolution = c(0.5, 1), dims = 1:10,
#'                       verbose = FALSE)
#' head(obj[[]][, c("RNA_jaccard_res.0.5", "RNA_jaccard_res.1", "quorlin_clusters")])
#' obj[["RNA_jaccard"]][1:3, 1:3]
#' @name cluster_points.Seurat
#' @export
cluster_points.Seurat <- function(data = NULL, k = 30, resolution = 1, ...,
                                  reduction = "pca", dims = NULL, graph_name = NULL,
                                  column = "quorlin_clusters", seed = NULL,
                                  verbose = TRUE) {
  check_installed("SeuratObject", "to cluster a Seurat object")
  check_name(column, "column")
  check_reduction(reduction, "reduction", SeuratObject::Reductions(data),
                  "The Seurat object has no reduction", "RunPCA()")
  assay <- SeuratObject::DefaultAssay(data[[reduction]])
  if (is.null(graph_name)) graph_name <- paste0(assay, "_jaccard")
  check_name(graph_name, "graph_name")
  points <- reduction_columns(SeuratObject::Embeddings(data, reduction = reduction),
                              dims, sprintf("reduction \"%s\"", reduction))
  result <- cluster_cells(points, colnames(data), k, resolution, seed, verbose,
                          given = c(k = !missing(k)), ...)
  for (r in seq_along(resolution)) {
    data[[paste0(graph_name, "_res.", resolution[r])]] <- result$membership[[r]]
  }
  last <- result$membership[[length(resolution)]]
  data[[column]] <- last
  SeuratObject::Idents(data) <- last
  graph <- SeuratObject::as.Graph(graph_matrix(result$graph, colnames(data)))
  SeuratObject::DefaultAssay(graph) <- assay
  data[[graph_name]] <- graph
  data
}

#' @rdname cluster_points.Seurat
#' @export
cluster_points.SingleCellExperiment <- function(data = NULL, k = 30, resolution = 1, ...,
                                                use_dimred = "PCA", dims = NULL,
                                                column = "quorlin", seed = NULL,
                                                verbose = TRUE) {
  check_installed("SingleCellExperiment", "to cluster a SingleCellExperiment")
  check_name(column, "column")
  check_reduction(use_dimred, "use_dimred", SingleCellExperiment::reducedDimNames(data),
                  "The SingleCellExperiment has no reducedDim", "scater::runPCA()")
  points <- reduction_columns(SingleCellExperiment::reducedDim(data, use_dimred),
                              dims, sprintf("reducedDim \"%s\"", use_dimred))
  cells <- colnames(data)
  result <- cluster_cells(points, cells, k, resolution, seed, verbose,
                          given = c(k = !missing(k)), ...)
  for (r in seq_along(resolution)) {
    data[[paste0(column, "_res.", resolution[r])]] <- result$membership[[r]]
  }
  SingleCellExperiment::colLabels(data) <- result$membership[[length(resolution)]]
  data
}

#' @rdname cluster_points.Seurat
#' @export
cluster_points.DimReduc <- function(data = NULL, ..., dims = NULL) {
  check_installed("SeuratObject", "to read a DimReduc")
  cluster_points(reduction_columns(SeuratObject::Embeddings(data), dims, "the DimReduc"), ...)
}

# A reduction the object has, by name.
check_reduction <- function(x, name, have, missing, make) {
  check_name(x, name)
  if (!x %in% have) {
    abort_argument(sprintf(
      "%s \"%s\"; it has %s. Run %s first, or name one of them as `%s`.",
      missing, x, if (length(have)) paste0("\"", have, "\"", collapse = ", ") else "none",
      make, name))
  }
}

# The columns `dims` of a reduction's embeddings, one row per cell.
reduction_columns <- function(points, dims, what) {
  if (is.null(dims)) return(points)
  if (!is.numeric(dims) || length(dims) == 0 || anyNA(dims) || any(dims != round(dims)) ||
      any(dims < 1) || any(dims > ncol(points)) || anyDuplicated(dims)) {
    abort_argument(sprintf(
      "`dims` must be distinct column numbers from 1 to %d, the columns of the %s, not %s.",
      ncol(points), what, describe(dims)))
  }
  points[, dims, drop = FALSE]
}

# Search, weights and graph once; then one factor of clusters a resolution,
# in the cells' order.
cluster_cells <- function(points, cells, k, resolution, seed, verbose, given,
                          method = c("leiden", "louvain"), prune = 0,
                          neighbours = NULL, search = c("auto", "approximate", "exact"),
                          threads = 1, ...) {
  check_dots(...)
  check_resolution(resolution, several = TRUE)
  if (!is.null(seed)) seed <- check_whole(seed, "seed", at_least = 0)
  if (is.null(rownames(points))) {
    rownames(points) <- cells
  } else if (!setequal(rownames(points), cells) || nrow(points) != length(cells)) {
    abort_argument("The reduction's rows are not the object's cells; compute it again on this object.")
  }
  fit <- new_fit(points, k = k, method = method, prune = prune, neighbours = neighbours,
                 search = search, threads = threads, verbose = verbose,
                 given = c(given, search = !missing(search), threads = !missing(threads)))
  order <- if (is.null(cells)) seq_len(nrow(points)) else match(cells, fit$labels)
  sweep <- cluster_each(fit, resolution, seed, reporter(verbose), fit$labels)
  list(membership = lapply(sweep$membership, function(f) f[order]),
       graph = name_vertices(fit, fit$labels)$graph)
}

# The graph as the symmetric sparse matrix Seurat keeps, rows and columns
# in the order of `cells`.
graph_matrix <- function(graph, cells) {
  ends <- igraph::as_edgelist(graph, names = FALSE)
  pairs <- list(lo = as.integer(pmin(ends[, 1], ends[, 2])),
                hi = as.integer(pmax(ends[, 1], ends[, 2])),
                weight = igraph::edge_attr(graph, "weight"), n = igraph::vcount(graph))
  m <- pairs_matrix(pairs, igraph::vertex_attr(graph, "name"))
  if (identical(rownames(m), cells)) m else m[cells, cells]
}
