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

