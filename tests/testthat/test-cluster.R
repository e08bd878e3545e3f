points <- cells[, c("x", "y")]

test_that("cluster_points() recovers the three groups of the bundled cells", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  for (method in c("louvain", "leiden")) {
    set.seed(1)
    fit <- cluster_points(points, k = 30, resolution = 0.5, method = method,
                          verbose = FALSE)
    expect_s3_class(fit, "quorlin_clusters")
    expect_type(fit$membership, "integer")
    expect_length(fit$membership, nrow(points))
    expect_length(unique(fit$membership), 3)
    # 294 of the 300 cells fall in their own group's cluster.
    expect_gt(adjusted_rand(fit$membership, cells$group), 0.9)
    expect_identical(fit$neighbours, RANN::nn2(points, k = 30)$nn.idx)
    expect_equal(igraph::vcount(fit$graph), 300)
    expect_gt(fit$modularity, 0.5)
    expect_output(print(fit), "300 points in 3 clusters")
  }
})

test_that("the same seed gives the same clusters, and given neighbours skip the search", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  set.seed(2)
  a <- cluster_points(points, k = 10, verbose = FALSE)
  set.seed(2)
  b <- cluster_points(points, k = 10, verbose = FALSE)
  expect_identical(a$membership, b$membership)
  set.seed(2)
  c <- cluster_points(NULL, neighbours = cells_knn, verbose = FALSE)
  expect_identical(c$membership, a$membership)
  expect_identical(c$neighbours, cells_knn)
  expect_equal(igraph::ecount(c$graph), igraph::ecount(a$graph))
})

test_that("verbose reports each step with its time", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  expect_message(
    expect_message(
      expect_message(
        expect_message(cluster_points(points, k = 10, verbose = TRUE),
                       "^Neighbour search \\(k = 10\\): [0-9.]+ s"),
        "^Jaccard weights: [0-9.]+ s"),
      "^Graph: [0-9.]+ s"),
    "^Clustering \\(louvain, resolution 1\\): [0-9.]+ s")
  expect_silent(cluster_points(points, k = 10, verbose = FALSE))
})

test_that("bad arguments are refused with the argument named", {
  with_na <- as.matrix(points)
  with_na[3, 2] <- NA
  cases <- list(
    list(args = list(with_na), message = "`data` has 1 missing values"),
    list(args = list(cells), message = "`data` must have numeric columns only"),
    list(args = list(letters), message = "`data` must be a numeric matrix or data frame"),
    list(args = list(points[1:5, ], k = 6), message = "`data` has 5 rows, fewer than `k` = 6"),
    list(args = list(points, k = 0), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, k = 2.5), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, k = NA), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, method = "walktrap"), message = "`method` must be \"louvain\" or \"leiden\""),
    list(args = list(points, resolution = 0), message = "`resolution` must be a positive number"),
    list(args = list(points, prune = 1), message = "`prune` must be a number in [0, 1)"),
    list(args = list(points, neighbours = 1:300), message = "`neighbours` must be a matrix"),
    list(args = list(points[1:10, ], neighbours = cells_knn), message = "`neighbours` has 300 rows but `data` has 10"),
    list(args = list(points, verbose = "yes"), message = "`verbose` must be `TRUE` or `FALSE`")
  )
  for (case in cases) {
    err <- expect_error(do.call("cluster_points", case$args), case$message, fixed = TRUE,
                        class = "quorlin_error_argument")
    expect_identical(err$call[[1]], as.name("cluster_points"))
  }
})

test_that("invalid values in given neighbours raise the routine's own error", {
  skip_if_not_installed("igraph")
  nn <- cells_knn
  nn[7, 3] <- 301L
  expect_out_of_bounds(cluster_points(NULL, neighbours = nn, verbose = FALSE), 300, 300)
})
