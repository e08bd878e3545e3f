# Each point's nearest sketch points, in memory or in an HDF5 file.

# The number of the placing's blocks is set for `code`: the tests' data is
# smaller than one block of the package's.
with_placing_rows <- function(rows, code) {
  before <- placing_rows
  utils::assignInNamespace("placing_rows", rows, "quorlin")
  on.exit(utils::assignInNamespace("placing_rows", before, "quorlin"))
  code
}

nearest_files <- function() {
  list.files(tempdir(), "^quorlin-nearest-.*[.]h5$", full.names = TRUE)
}

test_that("points on disk keep their nearest sketch points in a file, placed block by block", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("RANN")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  d <- far_group()
  h <- HDF5Array::writeHDF5Array(d$x, tempfile(fileext = ".h5"), "x", verbose = FALSE)
  for (search in c("exact", "approximate")) {
    set.seed(42)
    memory <- cluster_points(d$x, k = 10, sketch = 300, search = search, verbose = FALSE)
    before <- nearest_files()
    set.seed(42)
    # Blocks of 1000 rows: the tuning once for all, the far group's points
    # found in every block, the renumbering block by block.
    disk <- with_placing_rows(1000, cluster_points(h, k = 10, sketch = 300, search = search,
                                                   verbose = FALSE))
    expect_gt(length(disk$sketch$added), 0)
    expect_identical(disk$membership, memory$membership)
    expect_identical(disk$sketch$rows, memory$sketch$rows)
    expect_identical(as.matrix(disk$sketch$nearest), memory$sketch$nearest)
    # One file made, the first placing's removed once renumbered.
    expect_identical(setdiff(nearest_files(), before), nearest_path(disk$sketch$nearest))
    set.seed(3)
    expected <- recluster(memory, 0.3)$membership
    set.seed(3)
    expect_identical(recluster(disk, 0.3)$membership, expected)
    expect_identical(resolution_sweep(disk, c(0.3, 1), seed = 4)$clusters,
                     resolution_sweep(memory, c(0.3, 1), seed = 4)$clusters)
  }
})

test_that("a pool places points on disk block by block, loading the index once", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  x <- separated(2e4, groups = 6, dims = 10)$x
  h <- HDF5Array::writeHDF5Array(x, tempfile(fileext = ".h5"), "x", with.dimnames = TRUE,
                                 verbose = FALSE)
  set.seed(13)
  memory <- cluster_points(x, k = 15, sketch = 2000, search = "approximate",
                           reproducible = TRUE, verbose = FALSE)
  calls <- new.env()
  calls$made <- 0
  calls$kept <- 0
  suppressMessages(trace("pool_index_file", where = asNamespace("quorlin"), print = FALSE,
                         tracer = bquote(if (!is.null(kept)) {
                           assign("kept", get("kept", .(calls)) + 1, envir = .(calls))
                           if (is.null(kept$index)) {
                             assign("made", get("made", .(calls)) + 1, envir = .(calls))
                           }
                         })))
  on.exit(suppressMessages(untrace("pool_index_file", where = asNamespace("quorlin"))))
  before <- list.files(tempdir(), "^quorlin-.*[.]bin$")
  set.seed(13)
  pooled <- with_placing_rows(2000, cluster_points(
    h, k = 15, sketch = 2000, search = "approximate", reproducible = TRUE,
    BPPARAM = BiocParallel::SnowParam(2), verbose = FALSE))
  expect_identical(pooled$membership, memory$membership)
  expect_identical(as.matrix(pooled$sketch$nearest), memory$sketch$nearest)
  # Blocks of 2000 rows a worker, then of whole waves; one index file, gone
  # with the placing.
  expect_gt(calls$kept, 1)
  expect_identical(calls$made, 1)
  expect_identical(list.files(tempdir(), "^quorlin-.*[.]bin$"), before)
})

test_that("waves of a pool start where the last call that shares their state left off", {
  skip_if_not_installed("BiocParallel")
  pool <- BiocParallel::SerialParam()
  remote <- list(run = function(block, context) matrix(block, ncol = 1L),
                 read = function(rows) rows, context = list())
  kept <- new.env(parent = emptyenv())
  waves <- function(rows) {
    seen <- integer()
    answers <- in_pool(rows, pool, remote, "exact", target = 1e9, kept = kept,
                       done = function(block) seen <<- c(seen, length(block)))
    expect_identical(as.vector(answers), rows)
    seen
  }
  # Waves grow fourfold from 1000 rows, and the next call starts where the
  # last whole wave left off; a short wave leaves the size as it was.
  expect_identical(waves(seq_len(5000)), c(1000L, 4000L))
  expect_identical(kept$size, 16000L)
  expect_identical(waves(seq_len(3000)), 3000L)
  expect_identical(kept$size, 16000L)
})

test_that("the placing's blocks are whole waves on a pool", {
  skip_if_not_installed("BiocParallel")
  kept <- new.env()
  plan <- list(workers = workers_of(2L, BiocParallel::SnowParam(2)), kept = kept)
  expect_identical(placing_block(plan, 5e6, whole = TRUE), 5e6)
  expect_identical(placing_block(plan, 5e6), 2 * placing_rows)
  # Waves of 2 x 5e4 rows: the multiple nearest to 2 x placing_rows, at
  # least one.
  kept$size <- 5e4
  expect_identical(placing_block(plan, 5e6), 1e5 * round(2 * placing_rows / 1e5))
  kept$size <- 1e6
  expect_identical(placing_block(plan, 5e6), 2e6)
})

test_that("`nearest_file` keeps the nearest sketch points where the user says", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  x <- separated(3000, groups = 3, dims = 5)$x
  path <- tempfile(fileext = ".h5")
  on.exit(unlink(path))
  set.seed(5)
  memory <- cluster_points(x, k = 10, sketch = 200, verbose = FALSE)
  set.seed(5)
  # Points in memory too, where the user asks.
  kept <- cluster_points(x, k = 10, sketch = 200, verbose = FALSE, nearest_file = path)
  expect_identical(nearest_path(kept$sketch$nearest), normalizePath(path))
  expect_output(print(kept), paste0("Nearest sketch points kept in ", normalizePath(path)),
                fixed = TRUE)
  expect_identical(kept$membership, memory$membership)
  expect_identical(as.matrix(kept$sketch$nearest), memory$sketch$nearest)
  # A saved result reads the same file.
  saved <- tempfile(fileext = ".rds")
  saveRDS(kept, saved)
  expect_identical(as.matrix(readRDS(saved)$sketch$nearest), memory$sketch$nearest)
  # Never written over.
  expect_error(cluster_points(x, k = 10, sketch = 200, verbose = FALSE, nearest_file = path),
               "`nearest_file` is \".*\", which exists already; name a new file",
               class = "quorlin_error_file")
  expect_error(cluster_points(x, k = 10, sketch = 200, verbose = FALSE,
                              nearest_file = file.path(tempfile(), "n.h5")),
               "in a directory that does not exist", class = "quorlin_error_file")
  bad <- list(list(1, "1"), list(c("a.h5", "b.h5"), "a character vector of length 2"),
              list(NA_character_, "NA_character_"), list("", "\"\""))
  for (case in bad) {
    expect_error(cluster_points(x, k = 10, sketch = 200, verbose = FALSE,
                                nearest_file = case[[1]]),
                 paste0("`nearest_file` must be the path of a file to make, not ", case[[2]], "."),
                 fixed = TRUE, class = "quorlin_error_argument")
  }
  expect_warning(cluster_points(x, k = 10, verbose = FALSE, nearest_file = tempfile()),
                 "`nearest_file` is not used without a `sketch`",
                 class = "quorlin_warning_ignored")
  # A file that is gone, or holds other numbers, is said to be so.
  wrong <- kept
  wrong$sketch$nearest <- HDF5Array::writeHDF5Array(as.matrix(kept$sketch$nearest) + 1000L,
                                                    tempfile(fileext = ".h5"), "n",
                                                    verbose = FALSE)
  unlink(path)
  expect_error(recluster(kept, 0.5),
               "the file that held its nearest sketch points, \".*\", is gone",
               class = "quorlin_error_argument")
  expect_error(recluster(wrong, 0.5), "are not this sketch's", class = "quorlin_error")
})

test_that("a SingleCellExperiment's reduction on disk keeps its sketch's nearest in a file", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("RANN")
  pcs <- coordinates("PC")
  on_file <- HDF5Array::writeHDF5Array(pcs, tempfile(fileext = ".h5"), "pcs",
                                       with.dimnames = TRUE, verbose = FALSE)
  objects <- lapply(list(pcs, on_file), function(reduction) {
    sce <- SingleCellExperiment::SingleCellExperiment(
      assays = list(counts = counts()), reducedDims = list(PCA = reduction))
    set.seed(1)
    cluster_points(sce, k = 20, sketch = 100, search = "exact", verbose = FALSE)
  })
  memory <- objects[[1]]
  disk <- objects[[2]]
  nearest <- S4Vectors::metadata(disk)$quorlin$sketch$nearest
  expect_s4_class(nearest, "DelayedMatrix")
  expect_identical(as.matrix(nearest), S4Vectors::metadata(memory)$quorlin$sketch$nearest)
  expect_identical(SingleCellExperiment::colLabels(disk),
                   SingleCellExperiment::colLabels(memory))
  expect_identical(recluster(disk, 2, seed = 3, verbose = FALSE)$quorlin_res.2,
                   recluster(memory, 2, seed = 3, verbose = FALSE)$quorlin_res.2)
  unlink(nearest_path(nearest))
  expect_error(recluster(disk, 2, seed = 3, verbose = FALSE),
               "The sketch in metadata(fit)$quorlin is damaged: the file that held its",
               fixed = TRUE, class = "quorlin_error_argument")
})
