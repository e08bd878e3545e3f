# What every kind of object shares: refusals, records, sweeps and the
# rules for what the package may replace.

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

test_that("recluster() without a resolution says what to give", {
  skip_if_not_installed("igraph")
  fit <- fit_of()
  expect_error(recluster(fit), "Give `resolution`, the resolution to cluster the graph at.",
               fixed = TRUE, class = "quorlin_error_argument")
  expect_error(resolution_sweep(fit), "Give `resolution`, one or more resolutions",
               fixed = TRUE, class = "quorlin_error_argument")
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
