# The methods for SingleCellExperiment objects: the cells read from a
# reducedDim, the clusters written back as colData columns and colLabels().

#' @rdname cluster_points.Seurat
#' @export
cluster_points.SingleCellExperiment <- function(data = NULL, k = 30, resolution = 1, ...,
                                                use_dimred = "PCA", dims = NULL,
                                                column = "quorlin", seed = NULL,
                                                verbose = TRUE, overwrite = FALSE) {
  call <- entry_call("cluster_points")
  passed <- passed_names()
  check_installed("SingleCellExperiment", "to cluster a SingleCellExperiment", call)
  settings <- object_settings(k, resolution, verbose, seed, ..., call = call)
  check_name(column, "column", call)
  check_flag(overwrite, "overwrite", call)
  check_sce_owner(data, column, resolution, overwrite, call)
  check_sce_labels(data, overwrite, call)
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
                                            prune = settings$prune, sketch = graph$sketch,
                                            cells = input$names,
                                            group_singletons = settings$group_singletons,
                                            threads = own_threads(settings),
                                            labels = label_column(column, resolution),
                                            version = package_version_text(),
                                            igraph = igraph_version_text())
  write_sce(data, result$found, resolution, column)
}

# The colLabels() a call would replace, where they are not the ones an
# earlier call of ours wrote: a user's labels (cell types, usually) are
# never replaced unasked. Ours are those of the column the record names,
# unchanged since (records before 0.10.0 name none: any of its columns).
check_sce_labels <- function(object, overwrite, call = NULL) {
  labels <- SingleCellExperiment::colLabels(object, onAbsence = "none")
  if (overwrite || is.null(labels)) return(invisible())
  record <- S4Vectors::metadata(object)$quorlin
  have <- colnames(methods::slot(object, "colData"))
  sources <- if (is.list(record) && is_name(record$labels)) {
    record$labels
  } else if (is.list(record) && is_name(record$column)) {
    have[startsWith(have, paste0(record$column, "_res."))]
  }
  for (source in intersect(sources, have)) {
    if (identical(unname(labels), unname(object[[source]]))) return(invisible())
  }
  abort(paste(
    "The object's colLabels() (its colData column \"label\") hold labels that",
    "cluster_points() did not write, such as cell types; give `overwrite = TRUE` to",
    "replace them with the clusters, or move them to another column first."), call = call)
}

#' @rdname recluster
#' @export
recluster.SingleCellExperiment <- function(fit, resolution, method = NULL, seed = NULL,
                                           verbose = TRUE, group_singletons = NULL,
                                           overwrite = FALSE, ...) {
  call <- entry_call("recluster")
  recluster_sce(fit, resolution, method, seed, verbose, group_singletons, ..., call = call,
                overwrite = overwrite)
}

#' @rdname recluster
#' @export
resolution_sweep.SingleCellExperiment <- function(fit, resolution, method = NULL,
                                                  seed = NULL, verbose = TRUE,
                                                  group_singletons = NULL, stability = TRUE,
                                                  threads = NULL, BPPARAM = NULL,
                                                  overwrite = FALSE, ...) {
  call <- entry_call("resolution_sweep")
  check_installed("SingleCellExperiment", "to recluster a SingleCellExperiment", call)
  workers <- sweep_workers(stability,
                           threads %||% record_threads(S4Vectors::metadata(fit)$quorlin),
                           !is.null(threads), BPPARAM, call)
  recluster_sce(fit, resolution, method, seed, verbose, group_singletons, ..., call = call,
                workers = workers, stability = stability, overwrite = overwrite)
}

# The graph a SingleCellExperiment keeps from cluster_points(), clustered
# again; for a sweep (`stability` not NULL), with the sweep kept in the
# record.
recluster_sce <- function(object, resolution, method, seed, verbose, group_singletons, ...,
                          call, workers = workers_of(), stability = NULL,
                          overwrite = FALSE) {
  check_installed("SingleCellExperiment", "to recluster a SingleCellExperiment", call)
  check_flag(overwrite, "overwrite", call)
  record <- S4Vectors::metadata(object)$quorlin
  if (is.null(record)) abort(not_clustered("SingleCellExperiment", "graph", NULL), call = call)
  if (!is.list(record) || !inherits(record$graph, "igraph")) {
    abort(sprintf(paste(
      "The record in metadata(fit)$quorlin was written by %s and is not one this",
      "release (%s) can read; cluster the object again with cluster_points()."),
      record_release(record), package_version_text()), call = call)
  }
  settings <- recluster_settings(resolution, method %||% record$method, seed, verbose, ...,
                                 group_singletons = group_singletons %||%
                                   isTRUE(record$group_singletons), call = call)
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
  if (!is.null(sketch) && !is.matrix(sketch$nearest)) {
    check_nearest_file_sound(sketch$nearest, cells, function(what) {
      abort(sprintf(paste(
        "The sketch in metadata(fit)$quorlin is damaged: %s. Cluster the object",
        "again with cluster_points()."), what), call = call)
    })
  }
  order <- sce_order(object, record$cells, call)
  check_sce_labels(object, overwrite, call)
  swept <- object_sweep(record$graph, sketch, record$cells %||% colnames(object), settings,
                        stability, workers, call, order)
  object <- write_sce(object, swept$found, resolution, record$column, order)
  S4Vectors::metadata(object)$quorlin$labels <- label_column(record$column, resolution)
  if (!is.null(stability)) S4Vectors::metadata(object)$quorlin$sweep <- swept$sweep
  object
}

# The columns a call would write, where the object holds ones that an
# earlier call of ours (its record in metadata()$quorlin) did not write.
check_sce_owner <- function(object, column, resolution, overwrite, call = NULL) {
  record <- S4Vectors::metadata(object)$quorlin
  ours <- function(name) {
    !is.null(record) & startsWith(name, paste0(record$column %||% "", "_res."))
  }
  check_not_theirs(paste0(column, "_res.", resolution),
                   colnames(methods::slot(object, "colData")), ours, "colData column",
                   "column", overwrite, call)
}

# The order that puts the cells the graph was made for in the object's
# order: the cells are matched by name, so that a reordered object gets
# each cell's own cluster, and one whose cells were renamed or replaced is
# refused. Records of releases before 0.7.0 keep no names: their cells
# are taken in the object's order.
sce_order <- function(object, clustered, call = NULL) {
  cells <- colnames(object)
  if (is.null(clustered) || is.null(cells)) return(seq_len(ncol(object)))
  if (!setequal(cells, clustered)) {
    abort(sprintf(paste(
      "The SingleCellExperiment's cells are not those its graph was made for: %d of its",
      "%d cells are not among them (renamed, or other cells); cluster the object again",
      "with cluster_points()."), sum(!cells %in% clustered), length(cells)), call = call)
  }
  match(cells, clustered)
}

# The column whose clusters colLabels() holds: the last resolution's.
label_column <- function(column, resolution) {
  paste0(column, "_res.", resolution[length(resolution)])
}

# Each resolution's clusters as a colData column, the last as colLabels();
# `order` puts the clustered points in the object's cell order.
write_sce <- function(object, found, resolution, column, order = seq_len(ncol(object))) {
  for (r in seq_along(resolution)) {
    clusters <- cluster_factor(found[[r]]$membership[order])
    object[[paste0(column, "_res.", resolution[r])]] <- clusters
  }
  SingleCellExperiment::colLabels(object) <- clusters
  object
}
