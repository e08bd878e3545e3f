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

