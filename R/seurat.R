# The methods for Seurat objects and their DimReduc: the cells read from
# a reduction, the clusters written back as FindClusters() writes its own.

#' Cluster the cells of a Seurat or SingleCellExperiment object
#'
#' Clusters the cells of a single-cell object on one of its dimension
#' reductions, as [cluster_points()] does for a matrix, and returns the
#' object with the clusters added the way its ecosystem keeps them.
#'
#' * A Seurat object gets, for each resolution, a factor column
#'   `<graph_name>_res.<resolution>` in its cell metadata, as
#'   `FindClusters()` names its own, with clusters numbered as Seurat
#'   numbers them, from 0, the largest first; the column `column` and the
#'   idents hold the clusters of the last resolution; the Jaccard graph is
#'   stored in the object's graphs as a `Graph` named `graph_name`, its rows
#'   and columns named by the cells, so that `FindClusters(obj, graph.name =
#'   graph_name)` can cluster it too (and then writes its own columns
#'   under the same names). Beside it, the neighbours and their distances
#'   are stored as a `Neighbor` named `<graph_name>.nn`, which
#'   `RunUMAP(obj, nn.name = "RNA_jaccard.nn")` takes in place of a search
#'   of its own. The call is logged in the object's commands,
#'   and the settings kept in its `misc` slot under `quorlin`, for
#'   [recluster()] and [resolution_sweep()].
#' * A SingleCellExperiment gets, for each resolution, a `colData` column
#'   `<column>_res.<resolution>`, clusters numbered from 1 by size, and
#'   `colLabels()` holds the clusters of the last resolution. The graph, an
#'   igraph graph, is kept with the settings in `metadata(sce)$quorlin`, for
#'   [recluster()] and [resolution_sweep()].
#' * A Seurat `DimReduc` gives a `quorlin_clusters` result, as a matrix
#'   does.
#'
#' With `sketch` (see [cluster_points()]), every cell gets its cluster as
#' above, but the graph, which holds only the sketch's cells, is not stored
#' as a Seurat `Graph` (nor its neighbours as a `Neighbor`): it is kept,
#' with the sketch's cells and each cell's nearest sketch cells, in
#' `misc$quorlin` (Seurat) or
#' `metadata(sce)$quorlin` (SingleCellExperiment), where [recluster()] and
#' [resolution_sweep()] find it.
#'
#' A reduction that covers only some of the cells, such as one computed on
#' a Seurat 5 sketch assay (`SketchData()`, then `RunPCA()` on the sketch,
#' `reduction = "pca.sketch"`, say), clusters the cells it covers: their
#' columns hold their clusters and the other cells `NA`, as Seurat writes
#' the clusters of a sketch, so that `ProjectData(refdata = )` can carry
#' them to every cell; the idents are left as they were. The graph holds
#' the covered cells. This is Seurat's own way through an atlas, beside
#' `sketch =`, which places every cell itself.
#'
#' The search, the weights and the graph are made once, and each resolution
#' clusters the same graph. Names that would clash (`column` or
#' `graph_name` equal to an assay, a reduction, a graph or another of the
#' columns written) are refused before any work, and so are columns and
#' graphs the object already holds that `cluster_points()` did not write
#' (a user's annotation, Seurat's `RNA_snn`), unless `overwrite = TRUE`.
#' Those of an earlier call are replaced; a graph an earlier call stored
#' under `graph_name` is removed by a call with `sketch`, which keeps its
#' graph in `misc$quorlin`.
#'
#' Reclustering a SingleCellExperiment matches its cells to those the
#' graph was made for by name: a reordered object gets each cell's own
#' cluster, and one whose cells were renamed, subset or replaced is
#' refused.
#'
#' @param data A Seurat object, a SingleCellExperiment, or a Seurat
#'   `DimReduc`.
#' @param k,verbose As for [cluster_points()].
#' @param resolution One or more resolutions, each a positive number of at
#'   most 1e4.
#' @param ... More arguments for [cluster_points()]: `method`, `prune`, `recall`,
#'   `search`, `threads` or `BPPARAM`, `sketch` and `neighbours` (such as a SeuratObject
#'   `Neighbor` of the same cells).
#' @param reduction The name of the Seurat reduction to cluster on.
#' @param use_dimred The name of the SingleCellExperiment's reduced
#'   dimensions to cluster on.
#' @param dims The columns of the reduction to use, by number; all of them
#'   by default.
#' @param graph_name The name under which the Seurat object keeps the graph;
#'   by default the name of the reduction's assay followed by `_jaccard`, as
#'   Seurat's own graph is `RNA_snn`.
#' @param column The name of the column that holds the clusters of the last
#'   resolution (for a Seurat object), or the start of the columns' names
#'   (for a SingleCellExperiment).
#' @param seed `NULL`, or a whole number given to [set.seed()] before each
#'   resolution (as Seurat's `random.seed`), so that each resolution's
#'   clusters are those of a separate call after `set.seed(seed)`.
#'
#' @param overwrite Whether columns, a graph, a `Neighbor` and (for a
#'   SingleCellExperiment) the `colLabels()` the object holds under the
#'   names this call writes may be replaced where `cluster_points()` did
#'   not write them.
#' @param group_singletons For a Seurat object, `TRUE` (the default, as
#'   Seurat's `FindClusters()`) to put each cluster of one cell into the
#'   cluster it is most connected to; see [cluster_points()]. A
#'   SingleCellExperiment takes it through `...`, `FALSE` by default, as
#'   bluster keeps singletons.
#'
#' @return The object with the clusters added (a `quorlin_clusters` object
#'   for a `DimReduc`).
#' @seealso [cluster_points()] for matrices, [resolution_sweep()].
#' @examplesIf length(find.package(c("SeuratObject", "igraph", "RANN"), quiet = TRUE)) == 3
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
                                  verbose = TRUE, overwrite = FALSE, group_singletons = TRUE) {
  call <- entry_call("cluster_points")
  passed <- passed_names()
  check_installed("SeuratObject", "to cluster a Seurat object", call)
  settings <- object_settings(k, resolution, verbose, seed, ...,
                              group_singletons = group_singletons, call = call)
  check_reduction(reduction, "reduction", SeuratObject::Reductions(data),
                  "The Seurat object has no reduction", "RunPCA()", call)
  assay <- SeuratObject::DefaultAssay(data[[reduction]])
  if (!assay %in% SeuratObject::Assays(data)) {
    abort(sprintf(paste(
      "The reduction \"%s\" was made from the assay \"%s\", which the Seurat",
      "object no longer has; run RunPCA() again, or name another reduction as",
      "`reduction`."), reduction, assay), call = call)
  }
  if (is.null(graph_name)) graph_name <- paste0(assay, "_jaccard")
  check_name(graph_name, "graph_name", call)
  check_name(column, "column", call)
  check_flag(overwrite, "overwrite", call)
  check_seurat_names(data, graph_name, column, resolution, is.null(settings$sketch), call)
  check_seurat_owner(data, graph_name, column, resolution, is.null(settings$sketch), overwrite,
                     call)
  points <- reduction_columns(SeuratObject::Embeddings(data, reduction = reduction),
                              dims, sprintf("reduction \"%s\"", reduction), call)
  # A reduction of a Seurat 5 sketch assay covers the sketch's cells: those
  # are clustered, the others get NA, for ProjectData() to fill.
  cells <- covered_cells(points, colnames(data))
  points <- cells_rows(points, cells, sprintf("The reduction \"%s\"", reduction), call)
  input <- as_input(points, settings$neighbours, settings$k,
                    what = sprintf("the reduction \"%s\"", reduction),
                    rows = "the cell names", call = call)
  result <- cluster_input(input, settings, resolution, seed, c("igraph", "matrix"), passed,
                          call)
  data <- store_seurat_graph(data, result$graph, input$names, cells, graph_name, column,
                             assay, settings)
  data <- write_seurat(data, result$found, match(colnames(data), input$names), resolution,
                       graph_name, column)
  log_command(data, call, list(k = settings$k, resolution = resolution,
                               method = settings$method, prune = settings$prune,
                               search = settings$search, threads = settings$workers$threads,
                               sketch = settings$sketch, reduction = reduction, dims = dims,
                               graph_name = graph_name, column = column, seed = seed,
                               overwrite = overwrite,
                               group_singletons = settings$group_singletons), assay)
}

# The object with the record of a clustering in misc$quorlin, and its
# graph and neighbours stored as Seurat's own (the graph of all cells), or
# with the record (a sketch's). `names` are the cells in the order they
# were clustered, `cells` those the reduction covers.
store_seurat_graph <- function(data, graph, names, cells, graph_name, column, assay, settings) {
  # A graph an earlier call of ours left under this name would be stale,
  # and so would its neighbours.
  ours_before <- identical(data@misc$quorlin$graph_name, graph_name)
  stale <- ours_before && graph_name %in% SeuratObject::Graphs(data)
  neighbor <- neighbor_name(graph_name)
  stale_neighbor <- ours_before && neighbor %in% SeuratObject::Neighbors(data)
  data@misc$quorlin <- list(graph_name = graph_name, column = column,
                            method = settings$method, prune = settings$prune,
                            group_singletons = settings$group_singletons,
                            threads = own_threads(settings), version = package_version_text(),
                            igraph = igraph_version_text(), size = length(cells),
                            partial = length(cells) < ncol(data))
  if (is.null(graph$sketch)) {
    matrix <- graph$matrix
    if (!identical(rownames(matrix), cells)) matrix <- matrix[cells, cells]
    stored <- SeuratObject::as.Graph(matrix)
    SeuratObject::DefaultAssay(stored) <- assay
    data[[graph_name]] <- stored
    if (!is.null(graph$distances)) {
      data[[neighbor]] <- seurat_neighbor(graph$neighbours, graph$distances, names, cells)
    }
  } else {
    # A sketch's graph is not a graph of the object's cells: it stays with
    # the sketch, the cells in the order they were clustered.
    if (stale) data[[graph_name]] <- NULL
    if (stale_neighbor) data[[neighbor]] <- NULL
    data@misc$quorlin[c("graph", "sketch", "cells")] <- list(graph$igraph, graph$sketch,
                                                             names)
  }
  data
}

#' @rdname cluster_points.Seurat
#' @export
cluster_points.DimReduc <- function(data = NULL, ..., dims = NULL) {
  call <- entry_call("cluster_points")
  # Its `...` goes to the default method's arguments, in their order.
  passed <- passed_names(cluster_matrix)
  check_installed("SeuratObject", "to read a DimReduc", call)
  points <- reduction_columns(SeuratObject::Embeddings(data), dims, "the DimReduc", call)
  cluster_matrix(points, ..., passed = passed, call = call)
}

#' @rdname recluster
#' @export
recluster.Seurat <- function(fit, resolution, method = NULL, seed = NULL, verbose = TRUE,
                             group_singletons = NULL, ...) {
  call <- entry_call("recluster")
  recluster_seurat(fit, resolution, method, seed, verbose, group_singletons, ..., call = call)
}

#' @rdname recluster
#' @export
resolution_sweep.Seurat <- function(fit, resolution, method = NULL, seed = NULL,
                                    verbose = TRUE, group_singletons = NULL, stability = TRUE,
                                    threads = NULL, BPPARAM = NULL, ...) {
  call <- entry_call("resolution_sweep")
  workers <- sweep_workers(stability, threads %||% record_threads(fit@misc$quorlin),
                           !is.null(threads), BPPARAM, call)
  recluster_seurat(fit, resolution, method, seed, verbose, group_singletons, ..., call = call,
                   workers = workers, stability = stability)
}

# The call in the object's command log, as Seurat's own functions keep
# theirs: under the function's name, with the settings it used.
log_command <- function(object, call, params, assay = NULL) {
  name <- as.character(call[[1]])
  name <- name[length(name)]
  object@commands[[name]] <- methods::new(
    methods::getClass("SeuratCommand", where = asNamespace("SeuratObject")),
    name = name, time.stamp = Sys.time(), assay.used = assay,
    call.string = paste(deparse(call, width.cutoff = 500L), collapse = " "),
    params = params)
  object
}

# The graph a Seurat object keeps from cluster_points(), clustered again;
# for a sweep (`stability` not NULL), with the sweep kept in the record.
recluster_seurat <- function(object, resolution, method, seed, verbose, group_singletons, ...,
                             call, workers = workers_of(), stability = NULL) {
  check_installed("SeuratObject", "to recluster a Seurat object", call)
  record <- object@misc$quorlin
  check_seurat_record(object, record, call)
  grouped <- group_singletons %||% isTRUE(record$group_singletons)
  clustered <- seurat_clustered(object, record, call)
  settings <- recluster_settings(resolution, method %||% record$method, seed, verbose, ...,
                                 group_singletons = grouped, call = call)
  graph <- clustered$graph
  names <- clustered$names
  order <- match(colnames(object), names)
  swept <- object_sweep(graph, record$sketch, names, settings, stability, workers, call, order,
                        from = 0L)
  object <- write_seurat(object, swept$found, order, resolution, record$graph_name,
                         record$column)
  if (!is.null(stability)) {
    rownames(swept$sweep$membership) <- colnames(object)
    object@misc$quorlin$sweep <- swept$sweep
  }
  # Logged with an assay, as SeuratObject 5 asks of every command.
  log_command(object, call, list(resolution = resolution, method = settings$method,
                                 seed = seed, graph_name = record$graph_name),
              SeuratObject::DefaultAssay(object))
}

# The graph a Seurat object was clustered on (a sketch's, or its own Graph
# as igraph) and the names of its cells in the graph's order, checked
# against the object's cells: a sketch assay's clustering covers some of
# them, by name.
seurat_clustered <- function(object, record, call = NULL) {
  cells <- colnames(object)
  partial <- isTRUE(record$partial)
  if (!is.null(record$sketch)) {
    if (partial && all(record$cells %in% cells)) cells <- cells[cells %in% record$cells]
    if (!inherits(record$graph, "igraph") || !setequal(record$cells, cells) ||
        length(record$cells) != length(cells) || nrow(record$sketch$nearest) != length(cells)) {
      abort(paste(
        "The sketch in the object's misc$quorlin is not of this object's cells;",
        "cluster the object again with cluster_points()."), call = call)
    }
    return(list(graph = record$graph, names = record$cells))
  }
  graph <- if (!is.null(record)) tryCatch(object[[record$graph_name]], error = function(e) NULL)
  if (!methods::is(graph, "Graph") && !is.null(record$graph_name)) {
    abort(sprintf(paste(
      "`fit` was clustered by cluster_points(), but its graph \"%s\" is gone:",
      "subset() and merge() drop a Seurat object's graphs. Cluster it again with",
      "cluster_points()."), record$graph_name), call = call)
  }
  if (!methods::is(graph, "Graph")) {
    abort(not_clustered("Seurat object", "graph", record$graph_name), call = call)
  }
  if (partial && all(rownames(graph) %in% cells)) cells <- cells[cells %in% rownames(graph)]
  if (!setequal(rownames(graph), cells) || nrow(graph) != length(cells)) {
    abort(sprintf(paste(
      "The graph \"%s\" is not of this object's cells (it has %d rows for %d",
      "cells); cluster the object again with cluster_points()."),
      record$graph_name, nrow(graph), length(cells)), call = call)
  }
  names <- rownames(graph)
  said_subset(record, length(names))
  list(graph = matrix_graph(graph), names = names)
}

# What each name a call writes may not be, beside what a call of ours
# wrote under it (check_seurat_owner() has that): the graph, the column,
# one column a resolution, and the Neighbor of the graph of all cells.
seurat_written <- function(graph_name, column, columns, neighbor, full) {
  written <- list(
    list(name = graph_name, arg = "graph_name", writes = "graph",
         not = c("an assay", "a reduction", "a Neighbor", "a column of the object's metadata")),
    list(name = column, arg = "column", writes = "column",
         not = c("an assay", "a reduction", "a graph", "a Neighbor")))
  for (r in columns) {
    written[[length(written) + 1]] <- list(
      name = r, arg = "graph_name", writes = "column",
      not = c("an assay", "a reduction", "a graph", "a Neighbor"))
  }
  if (full) {
    written[[length(written) + 1]] <- list(
      name = neighbor, arg = "graph_name", writes = "Neighbor",
      not = c("an assay", "a reduction", "a graph", "a column of the object's metadata"))
  }
  written
}

# SeuratObject 5 keeps a graph through subset(), as the graph its cells
# induce (4.1 dropped it, and the call was refused): that graph is
# clustered, and the call says so. Records before 0.10.0 keep no size.
said_subset <- function(record, cells) {
  size <- record$size
  if (!is.numeric(size) || length(size) != 1 || is.na(size) || size <= cells) {
    return(invisible())
  }
  inform(sprintf(paste(
    "The graph \"%s\" holds %s of the %s cells it was made for (subset() keeps it):",
    "clustering the graph those cells induce, whose edges to the other cells are gone.",
    "Cluster the subset again with cluster_points() for a graph of its own."),
    record$graph_name, count_text(cells), count_text(size)), "quorlin_message_subset")
}

# A record this release cannot read is refused by the release that wrote
# it; clusters with no record at all are what merge() leaves.
check_seurat_record <- function(object, record, call = NULL) {
  if (is.null(record)) {
    columns <- colnames(object[[]])
    left <- columns[columns == "quorlin_clusters" | grepl("_jaccard_res\\.", columns)]
    graphs <- grep("_jaccard$", SeuratObject::Graphs(object), value = TRUE)
    if (length(left) && length(graphs)) {
      # Releases before 0.5.0 kept the graph and the columns, and no record.
      abort(sprintf(paste(
        "`fit` holds clusters that cluster_points() may have written (column \"%s\")",
        "and a graph \"%s\", but no record of them in misc$quorlin: releases before",
        "0.5.0 kept none, and without it the graph's settings are not known. Cluster the",
        "object again with cluster_points(), giving `overwrite = TRUE` to replace those",
        "columns and that graph."), left[1], graphs[1]), call = call)
    }
    if (length(left)) {
      abort(sprintf(paste(
        "`fit` holds clusters that cluster_points() may have written (column \"%s\"),",
        "but no record of them in misc$quorlin, nor their graph: merge() drops both.",
        "Cluster the object again with cluster_points(), giving `overwrite = TRUE` to",
        "replace those columns."), left[1]), call = call)
    }
    return(invisible())
  }
  if (!is.list(record) || !is_name(record$graph_name)) {
    abort(sprintf(paste(
      "The record in the object's misc$quorlin was written by %s and is not one",
      "this release (%s) can read; cluster the object again with cluster_points()."),
      record_release(record), package_version_text()), call = call)
  }
}

# Each resolution's clusters as a metadata column, numbered as Seurat
# numbers its own (from 0, the largest first); the last also in `column`
# and the idents. `order` puts the points in the object's cell order: NA
# for cells a sketch assay's reduction does not cover, whose idents stay.
write_seurat <- function(object, found, order, resolution, graph_name, column) {
  for (r in seq_along(resolution)) {
    clusters <- cluster_factor(found[[r]]$membership[order], from = 0L)
    object[[paste0(graph_name, "_res.", resolution[r])]] <- clusters
  }
  object[[column]] <- clusters
  if (!anyNA(order)) SeuratObject::Idents(object) <- clusters
  object
}

# The object's cells a reduction covers, in the object's order: all of
# them, or those of a Seurat 5 sketch assay, whose reductions hold the
# sketch's cells only.
covered_cells <- function(points, cells) {
  names <- rownames(points)
  if (is.null(names) || length(names) >= length(cells) || !all(names %in% cells)) return(cells)
  cells[cells %in% names]
}

# The columns and the graph a call would write, where the object holds
# ones that an earlier call of ours did not write: those of its record
# (`misc$quorlin`), the graph and the `<graph_name>_res.` and `column`
# columns.
check_seurat_owner <- function(object, graph_name, column, resolution, full, overwrite,
                               call = NULL) {
  record <- object@misc$quorlin
  ours <- function(name) {
    !is.null(record) & (name == record$column %||% "" |
                          startsWith(name, paste0(record$graph_name %||% "", "_res.")))
  }
  have <- colnames(object[[]])
  check_not_theirs(column, have, ours, "metadata column", "column", overwrite, call)
  check_not_theirs(paste0(graph_name, "_res.", resolution), have, ours, "metadata column",
                   "graph_name", overwrite, call)
  if (full) {
    check_not_theirs(graph_name, SeuratObject::Graphs(object),
                     function(name) identical(record$graph_name, name), "graph", "graph_name",
                     overwrite, call)
    check_not_theirs(neighbor_name(graph_name), SeuratObject::Neighbors(object),
                     function(name) identical(neighbor_name(record$graph_name %||% ""), name),
                     "Neighbor", "graph_name", overwrite, call)
  }
}

# The name of the Neighbor stored beside the graph, as FindNeighbors()
# names its own after the assay ("RNA.nn").
neighbor_name <- function(graph_name) paste0(graph_name, ".nn")

# The neighbours as a Seurat Neighbor, its rows and row numbers in the
# object's order of cells, with their distances: what RunUMAP(nn.name =)
# takes in place of a search of its own.
# The points carry the cells' names (cells_rows()).
seurat_neighbor <- function(nn, distances, names, cells) {
  rows <- match(cells, names)
  idx <- matrix(match(names, cells)[nn[rows, , drop = FALSE]], length(cells))
  methods::new("Neighbor", nn.idx = idx, nn.dist = unname(distances[rows, , drop = FALSE]),
               alg.info = list(metric = "euclidean", ndim = ncol(nn)), cell.names = cells)
}

# Names a Seurat object would be given that clash with what it holds, or
# with each other, refused before any work: SeuratObject keeps assays,
# reductions, graphs, Neighbors and metadata columns under one set of
# names, and writing one replaces another of the same name. `full`: the
# call stores the graph and its Neighbor.
check_seurat_names <- function(object, graph_name, column, resolution, full = TRUE,
                               call = NULL) {
  columns <- paste0(graph_name, "_res.", resolution)
  neighbor <- neighbor_name(graph_name)
  held <- list(
    "an assay" = SeuratObject::Assays(object),
    "a reduction" = SeuratObject::Reductions(object),
    "a graph" = setdiff(SeuratObject::Graphs(object), graph_name),
    "a Neighbor" = SeuratObject::Neighbors(object),
    "a column of the object's metadata" = colnames(object[[]]))
  clash <- function(name, arg, what, writes) {
    abort(sprintf("`%s` = \"%s\" %s the name of %s; choose another `%s`.", arg,
                  if (arg == "graph_name") graph_name else column,
                  if (name == (if (arg == "graph_name") graph_name else column)) "is"
                  else sprintf("makes the %s \"%s\", which is", writes, name),
                  what, arg), call = call)
  }
  for (w in seurat_written(graph_name, column, columns, neighbor, full)) {
    for (what in w$not) {
      if (w$name %in% held[[what]]) clash(w$name, w$arg, paste(what, "of the object"), w$writes)
    }
  }
  if (column == graph_name) clash(column, "column", "the graph the object will keep", "column")
  if (full && column == neighbor) {
    clash(column, "column", "the Neighbor the object will keep", "column")
  }
  if (column %in% columns[-length(columns)]) {
    clash(column, "column", sprintf(
      paste("the column of resolution %g, which `column` would overwrite with the clusters of",
            "resolution %g"),
      resolution[match(column, columns)], resolution[length(resolution)]))
  }
}
