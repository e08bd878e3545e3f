# SingleCellExperiment objects: what the methods read and write back.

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
