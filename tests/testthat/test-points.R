# Points on disk: an HDF5 file through HDF5Array, read a block at a time.

h5_points <- function(x) {
  HDF5Array::writeHDF5Array(x, tempfile(fileext = ".h5"), name = "x", with.dimnames = TRUE,
                            verbose = FALSE)
}

# The most values one read_rows() call reads while `code` runs, and the
# rows all calls read.
largest_read <- function(code) {
  seen <- new.env()
  seen$values <- 0
  seen$rows <- 0
  suppressMessages(trace("read_rows", where = asNamespace("quorlin"), print = FALSE,
                         exit = bquote({
                           assign("values", max(get("values", .(seen)),
                                                length(rows) * ncol(points)), envir = .(seen))
                           assign("rows", get("rows", .(seen)) + length(rows), envir = .(seen))
                         })))
  on.exit(suppressMessages(untrace("read_rows", where = asNamespace("quorlin"))))
  value <- code
  list(value = value, values = seen$values, rows = seen$rows)
}

# Sets the values a block of rows holds, and returns the setting before:
# the tests' data is smaller than one block of the package's.
block_values <- function(values) {
  before <- disk_block_values
  utils::assignInNamespace("disk_block_values", values, "quorlin")
  invisible(before)
}

test_that("a sketch of points on disk gives the clusters of the points in memory", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  before <- block_values(2^14)
  on.exit(block_values(before))
  x <- separated(3e4, groups = 6, dims = 10)$x
  h <- h5_points(x)
  for (search in c("approximate", "exact")) {
    set.seed(12)
    memory <- cluster_points(x, k = 15, sketch = 2000, search = search, verbose = FALSE)
    set.seed(12)
    read <- largest_read(cluster_points(h, k = 15, sketch = 2000, search = search,
                                        verbose = FALSE))
    expect_identical(read$value$membership, memory$membership)
    # Its nearest sketch points stay in a file of their own.
    kept <- read$value$sketch
    expect_s4_class(kept$nearest, "DelayedMatrix")
    kept$nearest <- as.matrix(kept$nearest)
    expect_identical(kept, memory$sketch)
    # Its coordinates stay in the points' file, read when plotted.
    expect_s4_class(read$value$coordinates, "DelayedMatrix")
    expect_identical(as.matrix(read$value$coordinates), memory$coordinates)
    expect_identical(plot_coordinates(read$value), memory$coordinates)
    expect_identical(names(read$value$membership), rownames(x))
    # Blocks, never the whole data.
    expect_lt(read$values, 3e4 * 10)
    # The file read twice, to check it and to place its points, beside the
    # sketch's own rows: its pool (ten times half the sketch), the sketch
    # and the placing's tuning sample.
    expect_lte(read$rows, 2 * 3e4 + 10 * 1000 + 2000 + nearest_sample)
  }
  # Forked workers read their blocks from the file too.
  set.seed(15)
  memory <- cluster_points(x, k = 15, sketch = 2000, search = "approximate", threads = 2,
                           reproducible = TRUE, verbose = FALSE)
  set.seed(15)
  expect_identical(cluster_points(h, k = 15, sketch = 2000, search = "approximate",
                                  threads = 2, reproducible = TRUE, verbose = FALSE)$membership,
                   memory$membership)
})

test_that("workers of a pool read their blocks of points on disk themselves", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  x <- separated(2e4, groups = 6, dims = 10)$x
  h <- h5_points(x)
  sent <- 0
  set.seed(13)
  memory <- cluster_points(x, k = 15, sketch = 2000, search = "approximate",
                           reproducible = TRUE, verbose = FALSE)
  set.seed(13)
  pooled <- cluster_points(h, k = 15, sketch = 2000, search = "approximate",
                           reproducible = TRUE, BPPARAM = BiocParallel::SnowParam(2),
                           verbose = FALSE)
  expect_identical(pooled$membership, memory$membership)
  # A block of rows on disk travels as the file's name and the rows' numbers.
  block <- h[seq_len(5000), , drop = FALSE]
  expect_lt(length(serialize(block, NULL)), 8 * 5000 * 10 / 10)
  expect_identical(realised(block), x[seq_len(5000), ])
})

test_that("the full graph of points on disk reads them into memory, and says so", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  x <- separated(1000, dims = 5)$x
  set.seed(14)
  memory <- cluster_points(x, k = 10, verbose = FALSE)
  set.seed(14)
  h <- h5_points(x)
  messages <- testthat::capture_messages(disk <- cluster_points(h, k = 10))
  expect_match(messages, "Reading the 1000 x 5 points into memory (", fixed = TRUE,
               all = FALSE)
  expect_identical(disk$membership, memory$membership)
  expect_identical(disk$distances, memory$distances)
  expect_identical(plot_coordinates(disk), memory$coordinates)
  # The coordinates are read from the file when plotted: gone, it is said.
  unlink(HDF5Array::path(h))
  expect_error(plot(disk), "which can no longer be read (", fixed = TRUE,
               class = "quorlin_error")
  # The estimate counts the points read for the full graph, not for a sketch.
  expect_equal(memory_estimate(1e6, 30, NULL, 30, on_disk = TRUE) -
                 memory_estimate(1e6, 30, NULL, 30), 8 * 1e6 * 30)
  expect_identical(memory_estimate(1e6, 30, 5e4, 30, on_disk = TRUE),
                   memory_estimate(1e6, 30, 5e4, 30))
  # Nearest sketch points in a file are not held.
  expect_equal(memory_estimate(1e6, 30, 5e4, 30) -
                 memory_estimate(1e6, 30, 5e4, 30, on_disk = TRUE, in_file = TRUE),
               (bytes_per_point_sketched - bytes_per_point_in_file) * 1e6)
})

test_that("points on disk are checked a block at a time, as a matrix is", {
  skip_if_not_installed("HDF5Array")
  before <- block_values(2^10)
  on.exit(block_values(before))
  x <- separated(3000, dims = 4)$x
  x[2900, 1] <- Inf
  x[100, 3] <- NA
  x[2500, 1] <- NA
  message <- paste(
    "`data` has 3 values that are NA, NaN or infinite (the first in row 2500,",
    "column 1); remove those points")
  expect_error(as_points(x), message, fixed = TRUE, class = "quorlin_error_argument")
  expect_error(as_points(h5_points(x)), message, fixed = TRUE, class = "quorlin_error_argument")
  expect_error(as_points(DelayedArray::DelayedArray(matrix(letters[1:6], 3))),
               "`data` must be numeric, not a DelayedMatrix of type character.", fixed = TRUE,
               class = "quorlin_error_argument")
  expect_error(as_points(h5_points(matrix(0, 5, 0))), "`data` has no columns", fixed = TRUE,
               class = "quorlin_error_argument")
  named <- separated(10, dims = 2)$x
  rownames(named)[2] <- rownames(named)[1]
  expect_error(as_points(h5_points(named)), "p1", class = "quorlin_error_argument")
  # Whole numbers come as doubles.
  whole <- matrix(1:20, 10)
  expect_identical(read_rows(as_points(h5_points(whole)), 3:4), whole[3:4, ] + 0)
})
