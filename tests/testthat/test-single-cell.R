test_that("a Seurat object gets the clusters of its embeddings and the graph", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  obj <- seurat_object()
  # Cells in another order than the reduction's rows.
  obj <- obj[, rev(colnames(obj))]
  set.seed(31)
  out <- cluster_points(obj, k = 20, resolution = 0.5, dims = 1:2, verbose = FALSE)
  fit <- matrix_fit(0.5)
  # Numbered as Seurat numbers its clusters: from 0, the largest first.
  expected <- factor(unname(fit$membership[colnames(obj)]) - 1L,
                     levels = seq_len(max(fit$membership)) - 1L)
  expect_identical(unname(out$quorlin_clusters), expected)
  expect_identical(unname(out$RNA_jaccard_res.0.5), expected)
  expect_identical(unname(SeuratObject::Idents(out)), expected)
  expect_identical(names(SeuratObject::Idents(out)), colnames(obj))
  graph <- out[["RNA_jaccard"]]
  expect_s4_class(graph, "Graph")
  expect_identical(SeuratObject::DefaultAssay(graph), "RNA")
  expect_identical(dimnames(graph), list(colnames(obj), colnames(obj)))
  expected_graph <- jaccard_matrix(fit$neighbours)[colnames(obj), colnames(obj)]
  expect_identical(as(graph, "dgCMatrix"), expected_graph)
})

test_that("several resolutions on an object equal separate calls with the seed", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  obj <- cluster_points(seurat_object(), k = 20, resolution = c(0.25, 2), seed = 31,
                        graph_name = "g", column = "mine", verbose = FALSE)
  for (r in c(0.25, 2)) {
    clusters <- matrix_fit(r, dims = 1:3)$membership
    expect_identical(unname(obj[[paste0("g_res.", r)]][, 1]),
                     factor(unname(clusters) - 1L, levels = seq_len(max(clusters)) - 1L))
  }
  expect_identical(obj$mine, obj$g_res.2)
  expect_true("g" %in% SeuratObject::Graphs(obj))
})

test_that("a SingleCellExperiment gets colLabels() and a column a resolution", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  # Reduced dimensions without row names take the cells' names.
  SingleCellExperiment::reducedDim(sce, "PCA") <- unname(coordinates("PC")[, 1:2])
  out <- cluster_points(sce, k = 20, resolution = c(0.5, 1), seed = 31, verbose = FALSE)
  for (r in c(0.5, 1)) {
    expect_identical(out[[paste0("quorlin_res.", r)]],
                     factor(unname(matrix_fit(r)$membership)))
  }
  expect_identical(SingleCellExperiment::colLabels(out), out$quorlin_res.1)
})

test_that("a DimReduc and a Neighbor object are taken for a matrix", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  obj <- seurat_object()
  set.seed(31)
  fit <- cluster_points(obj[["pca"]], k = 20, resolution = 0.5, dims = 1:2, verbose = FALSE)
  expect_identical(fit$membership, matrix_fit(0.5)$membership)
  nn <- RANN::nn2(coordinates("PC_"), k = 10)$nn.idx
  rownames(nn) <- cell_names
  neighbor <- methods::new("Neighbor", nn.idx = unname(nn),
                           nn.dist = matrix(0, 300, 10), cell.names = cell_names)
  set.seed(32)
  a <- cluster_points(neighbours = neighbor, verbose = FALSE)
  set.seed(32)
  b <- cluster_points(neighbours = nn, verbose = FALSE)
  expect_identical(a$membership, b$membership)
  expect_identical(names(a$membership), cell_names)
})

test_that("objects are refused with what to pass instead", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  obj <- seurat_object()
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  cases <- list(
    list(call = quote(cluster_points(obj, reduction = "umap")),
         message = "The Seurat object has no reduction \"umap\"; it has \"pca\"."),
    list(call = quote(cluster_points(obj, dims = 1:5)),
         message = "`dims` must be distinct column numbers from 1 to 3, the columns of the reduction \"pca\", not an integer vector of length 5."),
    list(call = quote(cluster_points(obj, resolution = c(1, 1))),
         message = "`resolution` holds 1 twice"),
    list(call = quote(cluster_points(obj, reduction_name = "pca")),
         message = "Unknown argument `reduction_name`"),
    list(call = quote(cluster_points(sce)),
         message = "The SingleCellExperiment has no reducedDim \"PCA\"; it has none."),
    list(call = quote(cluster_points(data = NULL, neighbours = obj)),
         message = "`neighbours` must be a matrix of row numbers, not a Seurat object"),
    list(call = quote(jaccard_graph(sce)),
         message = "`neighbours` must be a matrix of row numbers, not a SingleCellExperiment object")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$message, fixed = TRUE, class = "quorlin_error_argument")
  }
  hints <- list(list(obj, "not a Seurat object; cluster_points(obj) clusters a Seurat object itself"),
                list(obj[["pca"]], "not a DimReduc object; cluster_points() takes a DimReduc itself"),
                list(sce, "not a SingleCellExperiment object; cluster_points(sce) clusters a SingleCellExperiment itself"))
  for (hint in hints) {
    expect_error(as_points(hint[[1]]), hint[[2]], fixed = TRUE, class = "quorlin_error_argument")
  }
})


test_that("names that would clash in a Seurat object are refused before any work", {
  skip_if_not_installed("SeuratObject")
  obj <- seurat_object()
  obj$group <- cells$group
  other <- SeuratObject::as.Graph(jaccard_matrix(`rownames<-`(cells_knn, cell_names)))
  SeuratObject::DefaultAssay(other) <- "RNA"
  obj[["other_graph"]] <- other
  obj[["other.nn"]] <- other
  # Seurat's own Neighbor, as FindNeighbors(return.neighbor = TRUE) names it.
  obj[["RNA.nn"]] <- methods::new("Neighbor", nn.idx = unname(cells_knn),
                                  nn.dist = matrix(0, 300, 10), cell.names = cell_names)
  cases <- list(
    list(args = list(column = "RNA.nn"), message = "`column` = \"RNA.nn\" is the name of a Neighbor of the object"),
    list(args = list(graph_name = "RNA.nn"), message = "`graph_name` = \"RNA.nn\" is the name of a Neighbor of the object"),
    list(args = list(graph_name = "other"), message = "`graph_name` = \"other\" makes the Neighbor \"other.nn\", which is the name of a graph of the object"),
    list(args = list(graph_name = "RNA", column = "x"), message = "`graph_name` = \"RNA\" is the name of an assay of the object"),
    list(args = list(column = "RNA_jaccard.nn"), message = "`column` = \"RNA_jaccard.nn\" is the name of the Neighbor the object will keep"),
    list(args = list(resolution = c(0.5, 3), column = "RNA_jaccard_res.0.5"),
         message = "`column` = \"RNA_jaccard_res.0.5\" is the name of the column of resolution 0.5, which `column` would overwrite with the clusters of resolution 3"),
    list(args = list(column = "RNA_jaccard"), message = "`column` = \"RNA_jaccard\" is the name of the graph the object will keep"),
    list(args = list(graph_name = "group"), message = "`graph_name` = \"group\" is the name of a column of the object's metadata"),
    list(args = list(graph_name = "RNA"), message = "`graph_name` = \"RNA\" is the name of an assay of the object"),
    list(args = list(column = "pca"), message = "`column` = \"pca\" is the name of a reduction of the object"),
    list(args = list(column = "other_graph"), message = "`column` = \"other_graph\" is the name of a graph of the object")
  )
  for (case in cases) {
    # A search of these many points would take long: the refusal comes first.
    expect_error(do.call(cluster_points, c(list(obj), case$args, verbose = FALSE)),
                 case$message, fixed = TRUE, class = "quorlin_error_argument")
  }
  broken <- obj
  broken@reductions$pca@assay.used <- "ADT"
  expect_error(cluster_points(broken, verbose = FALSE),
               "The reduction \"pca\" was made from the assay \"ADT\", which the Seurat object no longer has",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("recluster() and resolution_sweep() take the objects cluster_points() wrote into", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  obj <- cluster_points(seurat_object(), k = 20, dims = 1:2, seed = 1, verbose = FALSE)
  expect_true("cluster_points" %in% names(obj@commands))
  fit <- matrix_fit(1, seed = 1)
  set.seed(5)
  again <- recluster(obj, resolution = 2, verbose = FALSE)
  set.seed(5)
  expected <- recluster(fit, 2, verbose = FALSE)$membership
  as_seurat <- factor(unname(expected) - 1L, levels = seq_len(max(expected)) - 1L)
  expect_identical(unname(again$RNA_jaccard_res.2), as_seurat)
  expect_identical(unname(again$quorlin_clusters), as_seurat)
  expect_identical(unname(SeuratObject::Idents(again)), as_seurat)
  expect_true("recluster" %in% names(again@commands))
  swept <- resolution_sweep(obj, c(0.5, 2), seed = 7, verbose = FALSE)
  sweep <- resolution_sweep(fit, c(0.5, 2), seed = 7, verbose = FALSE)
  for (r in c("0.5", "2")) {
    column <- sweep$membership[[paste0("res.", r)]]
    expect_identical(unname(swept[[paste0("RNA_jaccard_res.", r)]][, 1]),
                     factor(as.integer(column) - 1L, levels = seq_along(levels(column)) - 1L))
  }

  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  SingleCellExperiment::reducedDim(sce, "PCA") <- coordinates("PC")[, 1:2]
  sce <- cluster_points(sce, k = 20, seed = 1, verbose = FALSE)
  set.seed(5)
  again <- recluster(sce, 2, verbose = FALSE)
  expect_identical(again$quorlin_res.2, factor(unname(expected)))
  expect_identical(SingleCellExperiment::colLabels(again), again$quorlin_res.2)
  sweep_sce <- resolution_sweep(sce, c(0.5, 2), seed = 7, verbose = FALSE)
  expect_identical(sweep_sce$quorlin_res.0.5, unname(sweep$membership$res.0.5))

  expect_error(recluster(seurat_object(), 2),
               "`fit` is a Seurat object that cluster_points() has not clustered: it holds no graph made by it.",
               fixed = TRUE, class = "quorlin_error_argument")
  plain <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  expect_error(resolution_sweep(plain, 2),
               "`fit` is a SingleCellExperiment that cluster_points() has not clustered",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("Bioconductor's PCA, and its objects' cell names, are taken as they come", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  pca <- structure(coordinates("PC")[, 1:2], class = c("reduced.dim.matrix", "matrix"),
                   varExplained = c(2, 1))
  SingleCellExperiment::reducedDim(sce, "PCA") <- pca
  out <- cluster_points(sce, k = 20, resolution = 1, seed = 31, verbose = FALSE)
  expect_identical(out$quorlin_res.1, factor(unname(matrix_fit(1)$membership)))
  twice <- sce
  colnames(twice)[2] <- colnames(twice)[1]
  expect_error(cluster_points(twice, verbose = FALSE),
               "The cell names of the SingleCellExperiment are not unique: \"cell001\" names more than one row",
               fixed = TRUE, class = "quorlin_error_argument")
  skip_if_not_installed("scran")
  skip_if_not_installed("scuttle")
  skip_if_no_irlba()
  sce <- scuttle::logNormCounts(SingleCellExperiment::SingleCellExperiment(list(counts = counts())))
  sce <- scran::fixedPCA(sce, rank = 5, subset.row = NULL)
  expect_s3_class(SingleCellExperiment::reducedDim(sce, "PCA"), "reduced.dim.matrix")
  out <- cluster_points(sce, k = 20, verbose = FALSE)
  expect_length(SingleCellExperiment::colLabels(out), 300)
})

test_that("a Neighbor of other cells, or in another order, is refused", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("igraph")
  obj <- seurat_object()
  index <- unname(RANN::nn2(coordinates("PC_"), k = 10)$nn.idx)
  shuffled <- methods::new("Neighbor", nn.idx = index, nn.dist = matrix(0, 300, 10),
                           cell.names = rev(cell_names))
  expect_error(cluster_points(obj, neighbours = shuffled, verbose = FALSE),
               "(the same names in another order)", fixed = TRUE, class = "quorlin_error_argument")
  short <- methods::new("Neighbor", nn.idx = index, nn.dist = matrix(0, 300, 10),
                        cell.names = cell_names[1:5])
  expect_error(cluster_points(obj, neighbours = short, verbose = FALSE),
               "`neighbours` is a damaged Neighbor object: it names 5 cells for 300 rows.",
               fixed = TRUE, class = "quorlin_error_argument")
  good <- methods::new("Neighbor", nn.idx = index, nn.dist = matrix(0, 300, 10),
                       cell.names = cell_names)
  set.seed(3)
  out <- cluster_points(obj, neighbours = good, verbose = FALSE)
  set.seed(3)
  fit <- cluster_points(neighbours = good, verbose = FALSE)
  expect_identical(as.integer(as.character(unname(out$quorlin_clusters))) + 1L,
                   unname(fit$membership))
})

test_that("a Seurat object whose graph has no edges gets singletons", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  out <- cluster_points(seurat_object(), k = 1, verbose = FALSE)
  expect_identical(nlevels(out$quorlin_clusters), 300L)
  expect_identical(Matrix::nnzero(out[["RNA_jaccard"]]), 0L)
})

test_that("search settings given with neighbours are warned about for every kind of data", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  nn <- cells_knn
  rownames(nn) <- cell_names
  obj <- seurat_object()
  sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC")))
  kinds <- list(matrix = coordinates("PC_"), DimReduc = obj[["pca"]], Seurat = obj,
                SingleCellExperiment = sce)
  for (kind in names(kinds)) {
    data <- kinds[[kind]]
    expect_warning(cluster_points(data, k = 5, neighbours = nn, search = "exact", threads = 2,
                                  recall = 0.9, verbose = FALSE),
                   "`k`, `search`, `threads`, `recall` are not used when `neighbours` is given",
                   fixed = TRUE, class = "quorlin_warning_ignored", info = kind)
    # Positional `k` is given too; settings left at their defaults are not.
    expect_warning(cluster_points(data, 5, neighbours = nn, verbose = FALSE),
                   "`k` is not used when `neighbours` is given: the neighbour matrix has 10 columns.",
                   fixed = TRUE, class = "quorlin_warning_ignored", info = kind)
    expect_no_warning(cluster_points(data, neighbours = nn, verbose = FALSE))
    expect_no_warning(cluster_points(data, neighbours = nn, resolution = 0.5, verbose = FALSE))
  }
})

test_that("columns and graphs the package did not write are replaced only when asked", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  obj <- seurat_object()
  obj$groups <- "mine"
  # A graph FindNeighbors() would have made.
  snn <- Matrix::sparseMatrix(1:300, 1:300, x = 1, dimnames = list(cell_names, cell_names))
  snn <- SeuratObject::as.Graph(snn)
  SeuratObject::DefaultAssay(snn) <- "RNA"
  obj[["RNA_snn"]] <- snn
  obj$mine_res.1 <- "mine too"
  cases <- list(
    list(args = list(column = "groups"), message = "metadata column \"groups\""),
    list(args = list(graph_name = "mine"), message = "metadata column \"mine_res.1\""),
    list(args = list(graph_name = "RNA_snn"), message = "graph \"RNA_snn\"")
  )
  for (case in cases) {
    expect_error(do.call(cluster_points, c(list(obj, k = 20, verbose = FALSE), case$args)),
                 paste("The object holds a", case$message,
                       "that cluster_points() did not write"),
                 fixed = TRUE, class = "quorlin_error_argument")
  }
  set.seed(1)
  asked <- cluster_points(obj, k = 20, column = "groups", overwrite = TRUE, verbose = FALSE)
  expect_identical(asked$groups, asked$RNA_jaccard_res.1)
  # A call's own columns and graph are replaced by the next call.
  again <- cluster_points(asked, k = 20, column = "groups", verbose = FALSE)
  expect_true("RNA_jaccard" %in% SeuratObject::Graphs(again))
  expect_identical(unname(again$mine_res.1), rep("mine too", 300))

  sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC")))
  sce$quorlin_res.1 <- "mine"
  expect_error(cluster_points(sce, k = 20, verbose = FALSE),
               "The object holds a colData column \"quorlin_res.1\" that cluster_points() did not write",
               fixed = TRUE, class = "quorlin_error_argument")
  set.seed(1)
  sce <- cluster_points(sce, k = 20, overwrite = TRUE, verbose = FALSE)
  expect_s3_class(cluster_points(sce, k = 20, verbose = FALSE)$quorlin_res.1, "factor")
})

test_that("a Seurat object keeps its graph and a Neighbor RunUMAP() takes, a sketch neither", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("RANN")
  set.seed(1)
  full <- cluster_points(seurat_object(), k = 20, search = "exact", verbose = FALSE)
  expect_true("RNA_jaccard" %in% SeuratObject::Graphs(full))
  # The neighbours and their distances, in the object's order of cells.
  nn <- full[["RNA_jaccard.nn"]]
  pcs <- SeuratObject::Embeddings(full, "pca")
  reference <- RANN::nn2(pcs, k = 20)
  expect_identical(unname(SeuratObject::Indices(nn)), reference$nn.idx)
  expect_equal(unname(SeuratObject::Distances(nn)), reference$nn.dists, tolerance = 1e-12)
  expect_identical(SeuratObject::Cells(nn), colnames(full))
  shuffled <- seurat_object()
  o <- sample(ncol(shuffled))
  shuffled[["pca"]] <- SeuratObject::CreateDimReducObject(
    embeddings = pcs[o, ], key = "PC_", assay = "RNA")
  shuffled <- cluster_points(shuffled, k = 20, search = "exact", verbose = FALSE)
  expect_identical(unname(SeuratObject::Indices(shuffled[["RNA_jaccard.nn"]])), reference$nn.idx)
  # A later sketch leaves neither stale graph nor stale neighbours.
  obj <- cluster_points(full, k = 20, sketch = 100, search = "exact", verbose = FALSE)
  expect_false("RNA_jaccard" %in% SeuratObject::Graphs(obj))
  expect_false("RNA_jaccard.nn" %in% SeuratObject::Neighbors(obj))
  expect_length(obj@misc$quorlin$sketch$rows, 100)
  # SeuratObject 4 drops the graph on subset(), 5 keeps the graph its
  # cells induce: refused, or clustered with a word.
  whole <- cluster_points(seurat_object(), k = 20, search = "exact", verbose = FALSE)
  part <- subset(whole, cells = cell_names[1:100])
  kept <- "RNA_jaccard" %in% SeuratObject::Graphs(part)
  if (!kept) {
    expect_error(recluster(part, 1),
                 "its graph \"RNA_jaccard\" is gone: subset() and merge() drop", fixed = TRUE,
                 class = "quorlin_error_argument")
    # As SeuratObject 5 leaves it.
    induced <- SeuratObject::as.Graph(whole[["RNA_jaccard"]][cell_names[1:100], cell_names[1:100]])
    SeuratObject::DefaultAssay(induced) <- "RNA"
    part[["RNA_jaccard"]] <- induced
  }
  said <- expect_message(again <- recluster(part, 1, seed = 1, verbose = FALSE),
                         class = "quorlin_message_subset")
  expect_match(conditionMessage(said), paste(
    "The graph \"RNA_jaccard\" holds 100 of the 300 cells it was made for \\(subset\\(\\) keeps",
    "it\\): clustering the graph those cells induce"))
  expect_length(again$RNA_jaccard_res.1, 100)
  expect_silent(recluster(whole, 1, seed = 1, verbose = FALSE))
  skip_if_not_installed("Seurat")
  skip_if_not_installed("uwot")
  skip_if_no_irlba()
  said <- character()
  umap <- withCallingHandlers(
    suppressWarnings(Seurat::RunUMAP(full, nn.name = "RNA_jaccard.nn", n.epochs = 20,
                                     verbose = FALSE)),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_identical(dim(SeuratObject::Embeddings(umap, "umap")), c(300L, 2L))
  expect_false(any(grepl("nearest neighbor search|Annoy", said)))
})

test_that("records of earlier releases are read, or refused by the release that wrote them", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  set.seed(1)
  obj <- cluster_points(seurat_object(), k = 20, search = "exact", verbose = FALSE)
  sce <- cluster_points(SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC"))),
    k = 20, search = "exact", verbose = FALSE)
  expect_identical(obj@misc$quorlin$version, format(utils::packageVersion("quorlin")))
  # 0.4.0 wrote these fields only.
  old_obj <- obj
  old_obj@misc$quorlin <- obj@misc$quorlin[c("graph_name", "column", "method", "prune")]
  old_sce <- sce
  S4Vectors::metadata(old_sce)$quorlin <-
    S4Vectors::metadata(sce)$quorlin[c("graph", "column", "method", "prune")]
  expect_identical(recluster(old_obj, 0.5, seed = 1, verbose = FALSE)$quorlin_clusters,
                   recluster(obj, 0.5, seed = 1, verbose = FALSE)$quorlin_clusters)
  expect_identical(recluster(old_sce, 0.5, seed = 1, verbose = FALSE)$quorlin_res.0.5,
                   recluster(sce, 0.5, seed = 1, verbose = FALSE)$quorlin_res.0.5)
  # Records no release here reads.
  unknown <- list(list(graph = "RNA_snn"), "clustered", list(version = "0.3.0"))
  for (record in unknown) {
    bad_obj <- obj
    bad_obj@misc$quorlin <- record
    bad_sce <- sce
    S4Vectors::metadata(bad_sce)$quorlin <- record
    release <- if (is.list(record) && !is.null(record$version)) "quorlin 0.3.0" else
      "a release of quorlin before 0.8.0"
    for (fit in list(bad_obj, bad_sce)) {
      expect_error(recluster(fit, 0.5), sprintf("was written by %s", release), fixed = TRUE,
                   class = "quorlin_error_argument")
    }
  }
  # merge() drops the record and the graph, and keeps the columns.
  merged <- suppressWarnings(merge(obj, obj, add.cell.ids = c("a", "b")))
  expect_error(recluster(merged, 0.5),
               "no record of them in misc$quorlin, nor their graph: merge() drops both",
               fixed = TRUE, class = "quorlin_error_argument")
  # The first releases kept the columns and the graph, and no record.
  early <- obj
  early@misc$quorlin <- NULL
  expect_error(recluster(early, 0.5), paste(
    "holds clusters that cluster_points() may have written (column \"RNA_jaccard_res.1\")",
    "and a graph \"RNA_jaccard\", but no record of them in misc$quorlin: releases before 0.5.0"),
    fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a SingleCellExperiment reordered after clustering keeps each cell's cluster", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  for (sketch in list(NULL, 100)) {
    sce <- SingleCellExperiment::SingleCellExperiment(
      assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC")))
    set.seed(1)
    sce <- cluster_points(sce, k = 20, sketch = sketch, search = "exact", verbose = FALSE)
    set.seed(2)
    order <- sample(300)
    shuffled <- recluster(sce[, order], 2, seed = 3, verbose = FALSE)
    plain <- recluster(sce, 2, seed = 3, verbose = FALSE)
    expect_identical(shuffled$quorlin_res.2, plain$quorlin_res.2[order])
    renamed <- sce
    colnames(renamed) <- paste0("other", seq_len(300))
    expect_error(recluster(renamed, 2, verbose = FALSE),
                 "cells are not those its graph was made for: 300 of its 300 cells",
                 fixed = TRUE, class = "quorlin_error_argument")
  }
})

test_that("recluster() without a resolution says what to give", {
  skip_if_not_installed("igraph")
  fit <- fit_of()
  expect_error(recluster(fit), "Give `resolution`, the resolution to cluster the graph at.",
               fixed = TRUE, class = "quorlin_error_argument")
  expect_error(resolution_sweep(fit), "Give `resolution`, one or more resolutions",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a Seurat object's singletons join other clusters by default, as Seurat's do", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  singletons <- function(clusters) sum(table(clusters) == 1)
  set.seed(1)
  obj <- cluster_points(seurat_object(), k = 10, resolution = 30, search = "exact",
                        verbose = FALSE)
  expect_identical(singletons(obj$quorlin_clusters), 0L)
  expect_true(obj@misc$quorlin$group_singletons)
  expect_identical(singletons(recluster(obj, 30, seed = 1, verbose = FALSE)$quorlin_clusters), 0L)
  set.seed(1)
  sce <- cluster_points(SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC"))),
    k = 10, resolution = 30, search = "exact", verbose = FALSE)
  expect_gt(singletons(sce$quorlin_res.30), 0)
  set.seed(1)
  kept <- cluster_points(seurat_object(), k = 10, resolution = 30, search = "exact",
                         group_singletons = FALSE, verbose = FALSE)
  expect_gt(singletons(kept$quorlin_clusters), 0)
})

test_that("a sweep of an object keeps its table there, and takes threads and stability", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- matrix_fit(1, seed = 1)
  sweep <- resolution_sweep(fit, c(0.5, 2), seed = 7, verbose = FALSE)
  obj <- cluster_points(seurat_object(), k = 20, dims = 1:2, seed = 1, verbose = FALSE)
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  SingleCellExperiment::reducedDim(sce, "PCA") <- coordinates("PC")[, 1:2]
  sce <- cluster_points(sce, k = 20, seed = 1, verbose = FALSE)
  expect_error(sweep_of(obj), "`object` holds no sweep of resolutions", fixed = TRUE,
               class = "quorlin_error_argument")
  expect_error(sweep_of(fit), "`object` must be a Seurat object or a SingleCellExperiment",
               fixed = TRUE, class = "quorlin_error_argument")
  for (object in list(obj, sce)) {
    swept <- resolution_sweep(object, c(0.5, 2), seed = 7, threads = 2, verbose = FALSE)
    kept <- sweep_of(swept)
    expect_s3_class(kept, "quorlin_sweep")
    record <- if (methods::is(swept, "Seurat")) swept@misc$quorlin else S4Vectors::metadata(swept)$quorlin
    expect_identical(record$igraph, format(utils::packageVersion("igraph")))
    expect_identical(kept$summary, sweep$summary)
    expect_identical(unname(kept$stability$res.2), unname(sweep$stability$res.2))
    # Numbered as the object's columns are.
    seurat <- methods::is(object, "Seurat")
    column <- if (seurat) swept$RNA_jaccard_res.2 else swept$quorlin_res.2
    expect_identical(kept$membership$res.2, unname(column))
    expect_identical(rownames(kept$membership), colnames(object))
    file <- tempfile(fileext = ".pdf")
    grDevices::pdf(file)
    expect_identical(plot(kept), kept)
    grDevices::dev.off()
    unlink(file)
    plain <- sweep_of(resolution_sweep(object, 1, stability = FALSE, verbose = FALSE))
    expect_identical(plain$summary$stability, NA_real_)
    expect_error(resolution_sweep(object, 1, stability = NA), "`stability` must be `TRUE` or `FALSE`",
                 fixed = TRUE, class = "quorlin_error_argument")
    # A new clustering replaces the record, and its sweep with it.
    again <- cluster_points(swept, k = 20, dims = if (seurat) 1:2, seed = 1, verbose = FALSE,
                            overwrite = TRUE)
    expect_error(sweep_of(again), "holds no sweep", class = "quorlin_error_argument")
  }
})

test_that("a SingleCellExperiment's own colLabels() are never replaced unasked", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = counts()))
  SingleCellExperiment::reducedDim(sce, "PCA") <- coordinates("PC")[, 1:2]
  refused <- "The object's colLabels() (its colData column \"label\") hold labels that cluster_points() did not write"
  typed <- sce
  SingleCellExperiment::colLabels(typed) <- cells$group
  expect_error(cluster_points(typed, k = 20, verbose = FALSE), refused, fixed = TRUE,
               class = "quorlin_error_argument")
  replaced <- cluster_points(typed, k = 20, seed = 1, overwrite = TRUE, verbose = FALSE)
  expect_identical(SingleCellExperiment::colLabels(replaced), replaced$quorlin_res.1)
  # Labels of ours are replaced by the next call of ours, by recluster()
  # and by a sweep; labels set by the user after them are not.
  ours <- cluster_points(sce, k = 20, seed = 1, verbose = FALSE)
  again <- recluster(ours, c(0.5, 2), seed = 1, verbose = FALSE)
  expect_identical(SingleCellExperiment::colLabels(again), again$quorlin_res.2)
  swept <- resolution_sweep(again, 1, seed = 1, stability = FALSE, verbose = FALSE)
  expect_identical(SingleCellExperiment::colLabels(swept), swept$quorlin_res.1)
  expect_s4_class(cluster_points(swept, k = 20, seed = 1, verbose = FALSE),
                  "SingleCellExperiment")
  SingleCellExperiment::colLabels(swept) <- cells$group
  for (run in list(function(x) recluster(x, 2, verbose = FALSE),
                   function(x) resolution_sweep(x, 2, verbose = FALSE),
                   function(x) cluster_points(x, k = 20, verbose = FALSE))) {
    expect_error(run(swept), refused, fixed = TRUE, class = "quorlin_error_argument")
  }
  kept <- recluster(swept, 2, seed = 1, overwrite = TRUE, verbose = FALSE)
  expect_identical(SingleCellExperiment::colLabels(kept), kept$quorlin_res.2)
  # A record of 0.9.0 names no labels' column: any of its columns are ours.
  old <- ours
  S4Vectors::metadata(old)$quorlin$labels <- NULL
  expect_s4_class(recluster(old, 2, verbose = FALSE), "SingleCellExperiment")
})

test_that("a reduction of some of the cells, as a Seurat 5 sketch assay's, clusters those", {
  skip_if_not_installed("SeuratObject", "5.0.0")
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  obj <- seurat_object()
  covered <- sort(sample(cell_names, 150))
  pcs <- coordinates("PC_")[covered, ]
  obj[["pca.sketch"]] <- SeuratObject::CreateDimReducObject(embeddings = pcs, key = "PCs_",
                                                             assay = "RNA")
  before <- SeuratObject::Idents(obj)
  out <- cluster_points(obj, k = 20, reduction = "pca.sketch", seed = 1, verbose = FALSE)
  set.seed(1)
  alone <- cluster_points(pcs, k = 20, verbose = FALSE)
  column <- out$RNA_jaccard_res.1
  expect_identical(names(column), cell_names)
  expect_true(all(is.na(column[!cell_names %in% covered])))
  expect_identical(as.integer(column[covered]), unname(alone$membership))
  expect_identical(out$quorlin_clusters, column)
  expect_identical(SeuratObject::Idents(out), before)
  expect_identical(sort(rownames(out[["RNA_jaccard"]])), covered)
  again <- recluster(out, 2, seed = 1, verbose = FALSE)
  set.seed(1)
  expect_identical(as.integer(again$RNA_jaccard_res.2[covered]),
                   unname(recluster(alone, 2)$membership))
  swept <- resolution_sweep(out, c(1, 2), seed = 1, verbose = FALSE)
  expect_identical(rownames(sweep_of(swept)$membership), cell_names)
})
