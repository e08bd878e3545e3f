# Seurat objects: what cluster_points(), recluster() and resolution_sweep()
# read from them and write back.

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
