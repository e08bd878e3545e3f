test_that("neighbours from a radius search are refused, their zeros explained", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  radius <- RANN::nn2(points, k = 10, searchtype = "radius", radius = 0.3)
  expect_true(any(radius$nn.idx == 0))
  expect_error(cluster_points(NULL, neighbours = radius),
               "`neighbours` comes from RANN's radius search: its zeros are no row numbers",
               fixed = TRUE, class = "quorlin_error_argument")
  err <- expect_error(cluster_points(NULL, neighbours = radius$nn.idx, verbose = FALSE),
                      class = "Rcpp::index_out_of_bounds")
  expect_match(conditionMessage(err), "holds 0 only at the ends of rows", fixed = TRUE)
  expect_no_match(conditionMessage(err), "add 1")
})

test_that("sparse data is made dense", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  dense <- as.matrix(points)
  set.seed(6)
  a <- cluster_points(Matrix::Matrix(dense, sparse = TRUE), k = 10, verbose = FALSE)
  set.seed(6)
  b <- cluster_points(dense, k = 10, verbose = FALSE)
  expect_identical(a$membership, b$membership)
  # Large sparse data is made dense with a word of advice.
  wide <- Matrix::sparseMatrix(i = 1:300, j = rep(1:2, 150), x = 1, dims = c(300, 20000))
  expect_message(as_points(wide), "reducing it to a few dozen principal components first",
                 class = "quorlin_message_dense")
  expect_silent(as_points(Matrix::Matrix(dense, sparse = TRUE)))
})


test_that("points and neighbours named in another order are refused, not mixed up", {
  skip_if_not_installed("igraph")
  named <- as.matrix(points)
  rownames(named) <- sprintf("cell%03d", 1:300)
  cases <- list(
    list(names = rev(rownames(named)), message = "row 1 is \"cell300\" in `neighbours` but \"cell001\" in `data` (the same names in another order)"),
    list(names = sprintf("other%03d", 1:300), message = "row 1 is \"other001\" in `neighbours` but \"cell001\" in `data`. Give")
  )
  for (case in cases) {
    nn <- cells_knn
    rownames(nn) <- case$names
    expect_error(cluster_points(named, neighbours = nn, verbose = FALSE), case$message,
                 fixed = TRUE, class = "quorlin_error_argument")
  }
  # Names on one side only cannot be compared: the count is.
  nn <- cells_knn
  rownames(nn) <- rownames(named)
  set.seed(1)
  a <- cluster_points(named, neighbours = nn, verbose = FALSE)
  set.seed(1)
  b <- cluster_points(unname(named), neighbours = nn, verbose = FALSE)
  expect_identical(a$membership, b$membership)
})

test_that("a numeric matrix with a class of its own is read as a matrix", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  plain <- as.matrix(points)
  classed <- structure(plain, class = c("reduced.dim.matrix", "matrix"), percentVar = 1:2)
  set.seed(2)
  a <- cluster_points(classed, k = 10, verbose = FALSE)
  set.seed(2)
  b <- cluster_points(plain, k = 10, verbose = FALSE)
  for (part in setdiff(names(a), "graph")) expect_identical(a[[part]], b[[part]])
  # Not so for a class whose numbers mean something else.
  big <- structure(plain, class = "integer64")
  expect_error(cluster_points(NULL, neighbours = big), "not an integer64 matrix",
               fixed = TRUE, class = "quorlin_error_argument")
  expect_error(cluster_points(structure(1:3, class = "weird")),
               "`data` must be a numeric matrix or data frame, not a weird object.",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a value below 1 that is no padding and no 0-based row is not blamed on either", {
  nn <- cells_knn
  nn <- nn + 0
  nn[5, 2] <- -0.5
  err <- expect_error(jaccard_matrix(nn), class = "Rcpp::index_out_of_bounds")
  expect_match(conditionMessage(err), "holds a value below 1, but it is no 0-based matrix",
               fixed = TRUE)
  expect_no_match(conditionMessage(err), "radius")
  expect_false(padded(nn))
  expect_false(zero_based(cells_knn - 0.5))
})

test_that("a sparse matrix of counts gets a word about principal components", {
  counts <- Matrix::rsparsematrix(2000, 300, 0.05, rand.x = function(n) rpois(n, 3) + 1)
  expect_message(as_points(counts), "looks like a matrix of counts (2000 x 300, sparse, whole numbers)",
                 fixed = TRUE, class = "quorlin_message_counts")
  expect_no_message(as_points(Matrix::rsparsematrix(2000, 30, 0.05)),
                    class = "quorlin_message_counts")
})

test_that("counts get the word dense or sparse, small or large, with advice for their side", {
  set.seed(31)
  # Genes' means spread over orders of magnitude, cells' depths little.
  genes <- rgamma(230, shape = 0.5, rate = 0.5)
  depth <- rlnorm(80, 0, 0.2)
  small <- matrix(rpois(230 * 80, genes %o% depth), 230, 80)
  sparse_cells <- Matrix::Matrix(t(small), sparse = TRUE)
  cases <- list(
    list(small, "(230 x 80, dense, whole numbers)", "Its rows look like genes"),
    list(t(small), "(80 x 230, dense, whole numbers)", "Cluster cells on a few dozen"),
    list(sparse_cells, "(80 x 230, sparse, whole numbers)", "Cluster cells on a few dozen"))
  for (case in cases) {
    said <- character()
    withCallingHandlers(as_points(case[[1]]), quorlin_message_counts = function(m) {
      said <<- conditionMessage(m)
      invokeRestart("muffleMessage")
    })
    expect_match(said, case[[2]], fixed = TRUE)
    expect_match(said, case[[3]], fixed = TRUE)
  }
  expect_no_match(said, "t()", fixed = TRUE)
  # Not counts: principal components, few columns, ones and zeros only,
  # whole coordinates, the bundled cells.
  grid <- as.matrix(expand.grid(rep(list(1:4), 5)))
  for (x in list(matrix(rnorm(4000), 200), small[, 1:5], (small > 0) * 1, grid,
                 as.matrix(cells[, 1:2]), round(abs(matrix(rnorm(300 * 120, 50, 5), 300))))) {
    expect_no_message(as_points(x), class = "quorlin_message_counts")
  }
  # Deeply sequenced: 1 % zeros or fewer, genes in rows or in columns.
  means <- 20 * (genes[rep_len(1:230, 2000)] + 0.3) %o% rlnorm(150, 0, 0.2)
  deep <- matrix(rpois(2000 * 150, means), 2000, 150)
  expect_lt(mean(deep == 0), 0.05)
  expect_message(as_points(deep), "Its rows look like genes", class = "quorlin_message_counts")
  expect_message(as_points(t(deep)), "Cluster cells on a few dozen",
                 class = "quorlin_message_counts")
})

test_that("a pattern matrix is clustered as its ones, an integer64 matrix refused", {
  set.seed(32)
  pattern <- methods::as(Matrix::rsparsematrix(300, 25, 0.2), "nMatrix")
  expect_s4_class(pattern, "nMatrix")
  dense <- as_points(pattern)
  expect_identical(dense, Matrix::as.matrix(pattern) * 1)
  expect_no_message(as_points(pattern), class = "quorlin_message_counts")
  skip_if_not_installed("RANN")
  fit <- cluster_points(pattern, k = 10, search = "exact", verbose = FALSE)
  expect_identical(fit$neighbours, cluster_points(dense, k = 10, search = "exact",
                                                  verbose = FALSE)$neighbours)
  big <- structure(matrix(c(1, 2), 60, 2), class = "integer64")
  expect_error(cluster_points(big), "`data` must be a numeric matrix, not an integer64 matrix",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a DelayedMatrix stays one, and reads as the matrix it holds", {
  skip_if_not_installed("DelayedArray")
  plain <- as.matrix(points)
  delayed <- as_points(DelayedArray::DelayedArray(plain))
  expect_s4_class(delayed, "DelayedMatrix")
  expect_identical(read_rows(delayed, seq_len(nrow(plain))), plain)
  expect_identical(read_all(delayed), plain)
})

test_that("logical points are 0 and 1, in memory as on disk", {
  x <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), 3)
  expect_identical(as_points(x), x * 1)
  x[2, 2] <- NA
  expect_error(as_points(x), "`data` has 1 value that is NA, NaN or infinite (the first in row 2, column 2)",
               fixed = TRUE, class = "quorlin_error_argument")
})
