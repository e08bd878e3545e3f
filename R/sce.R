# The methods for SingleCellExperiment objects: the cells read from a
# reducedDim, the clusters written back as colData columns and colLabels().

#' @rdname cluster_points.Seurat
#' @export
cluster_points.SingleCellExperiment <- function(data = NULL, k = 30, resolution = 1, ...,
                                                use_dimred = "PCA", dims = NULL,
                                                column = "quorlin", seed = NULL,
                                                verbose = TRUE) {
  call <- entry_call("cluster_points")
  passed <- passed_names()
  check_installed("SingleCellExperiment", "to cluster a SingleCellExperiment", call)
  settings <- object_settings(k, resolution, verbose, seed, ..., call = call)
  check_name(column, "column", call)
  check_reduction(use_dimred, "use_dimred", SingleCellExperiment::reducedDimNames(data),
                  "The SingleCellExperiment has no reducedDim", "scater::runPCA()", call)
  what <- sprintf("reducedDim \"%s\"", use_dimred)
  cells <- colnames(data)
  points <- as_points(SingleCellExperiment::reducedDim(data, use_dimred), paste0("the ", what),
                      "the cell names of the SingleCellExperiment", call)
  points <- reduction_columns(points, dims, what, call)
  points <- cells_rows(points, cells, paste0("The ", what), call)
  input <- as_input(points, settings$neighbours, settings$k, what = paste0("the ", what),
                    rows = "the cell names of the SingleCellExperiment", call = call)
  result <- cluster_input(input, settings, resolution, seed, passed = passed, call = call)
  graph <- result$graph
  S4Vectors::metadata(data)$quorlin <- list(graph = graph$igraph, column = column,
                                            method = settings$method,
                                            prune = settings$prune, sketch = graph$sketch)
  write_sce(data, result$found, resolution, column)
}

#' @rdname recluster
#' @export
recluster.SingleCellExperiment <- function(fit, resolution, method = NULL, seed = NULL,
                                           verbose = TRUE, ...) {
  call <- entry_call("recluster")
  recluster_sce(fit, resolution, method, seed, verbose, ..., call = call)
}

#' @rdname recluster
#' @export
resolution_sweep.SingleCellExperiment <- function(fit, resolution, method = NULL,
                                                  seed = NULL, verbose = TRUE, ...) {
  call <- entry_call("resolution_sweep")
  recluster_sce(fit, resolution, method, seed, verbose, ..., call = call)
}

# The graph a SingleCellExperiment keeps from cluster_points(), clustered
# again.
recluster_sce <- function(object, resolution, method, seed, verbose, ..., call) {
  check_installed("SingleCellExperiment", "to recluster a SingleCellExperiment", call)
  record <- S4Vectors::metadata(object)$quorlin
  if (is.null(record) || !inherits(record$graph, "igraph")) {
    abort(not_clustered("SingleCellExperiment", "graph", NULL), call = call)
  }
  settings <- recluster_settings(resolution, method %||% record$method, seed, verbose, ...,
                                 call = call)
  sketch <- record$sketch
  cells <- if (is.null(sketch)) igraph::vcount(record$graph) else nrow(sketch$nearest)
  if (cells != ncol(object) ||
      (!is.null(sketch) && igraph::vcount(record$graph) != length(sketch$rows))) {
    abort(sprintf(paste(
      "The %s in metadata(fit)$quorlin has %d %s for %d cells; cluster",
      "the object again with cluster_points()."),
      if (is.null(sketch)) "graph" else "sketch", cells,
      if (is.null(sketch)) "vertices" else "points", ncol(object)), call = call)
  }
  write_sce(object, recluster_graph(record$graph, sketch, settings), resolution,
            record$column)
}

# Each resolution's clusters as a colData column, the last as colLabels().
write_sce <- function(object, found, resolution, column) {
  for (r in seq_along(resolution)) {
    clusters <- cluster_factor(found[[r]]$membership)
    object[[paste0(column, "_res.", resolution[r])]] <- clusters
  }
  SingleCellExperiment::colLabels(object) <- clusters
  object
}
