test_that("cluster_points() recovers the three groups of the bundled cells", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  for (method in c("leiden", "louvain")) {
    set.seed(1)
    fit <- cluster_points(points, k = 30, resolution = 0.5, method = method,
                          verbose = FALSE)
    expect_s3_class(fit, "quorlin_clusters")
    expect_identical(fit$method, method)
    expect_type(fit$membership, "integer")
    expect_null(names(fit$membership))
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
  expect_identical(a$method, "leiden")
  set.seed(2)
  b <- cluster_points(points, k = 10, verbose = FALSE)
  expect_identical(a$membership, b$membership)
  set.seed(2)
  c <- cluster_points(NULL, neighbours = cells_knn, verbose = FALSE)
  expect_identical(c$membership, a$membership)
  expect_identical(c$neighbours, cells_knn)
  expect_null(c$coordinates)
  expect_equal(igraph::ecount(c$graph), igraph::ecount(a$graph))
})

test_that("each step reports its start and its time, and suppressMessages() silences them", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  said <- character()
  withCallingHandlers(
    cluster_points(points, k = 10, search = "exact"),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_identical(length(said), 8L)
  starts <- c("Neighbour search: 300 points, k = 10, exact \\(RANN\\), 1 thread \\.\\.\\.",
              "Jaccard weights: 300 points, 10 neighbours each \\.\\.\\.",
              "Graph: 300 points, [0-9]+ edges \\.\\.\\.",
              "Clustering: leiden, resolution 1, 300 points \\.\\.\\.")
  for (step in seq_along(starts)) {
    expect_match(said[2 * step - 1], paste0("^", starts[step], "\n$"))
    expect_match(said[2 * step], "^  done in [0-9]+\\.[0-9]{2} s\n$")
  }
  expect_silent(suppressMessages(cluster_points(points, k = 10)))
  expect_silent(cluster_points(points, k = 10, verbose = FALSE))
  said <- character()
  # A quiet result reclusters quietly, unless asked otherwise.
  withCallingHandlers(recluster(cluster_points(points, k = 10, verbose = FALSE), 2,
                                verbose = TRUE),
                      message = function(m) {
                        said <<- c(said, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  expect_match(said[1], "^Clustering: leiden, resolution 2, 300 points")
  expect_length(said, 2)
})

test_that("row names of the data, else of the neighbours, name the result", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  named <- as.matrix(points)
  rownames(named) <- sprintf("cell%03d", seq_len(nrow(named)))
  frame <- data.frame(named)
  nn <- cells_knn
  rownames(nn) <- rownames(named)
  cases <- list(
    list(data = named, neighbours = NULL, names = rownames(named)),
    list(data = frame, neighbours = NULL, names = rownames(named)),
    list(data = points, neighbours = NULL, names = NULL),
    list(data = NULL, neighbours = nn, names = rownames(nn)),
    list(data = named, neighbours = nn, names = rownames(named)),
    list(data = NULL, neighbours = cells_knn, names = NULL)
  )
  for (case in cases) {
    set.seed(5)
    args <- list(case$data, neighbours = case$neighbours, verbose = FALSE)
    if (is.null(case$neighbours)) args$k <- 10
    fit <- do.call(cluster_points, args)
    expect_identical(names(fit$membership), case$names)
    expect_identical(igraph::V(fit$graph)$name, case$names)
    if (is.null(case$neighbours)) expect_identical(rownames(fit$neighbours), case$names)
    set.seed(5)
    plain <- cluster_points(unname(as.matrix(points)), k = 10, verbose = FALSE)
    expect_identical(unname(fit$membership), plain$membership)
  }
})

test_that("bad arguments are refused with the argument named", {
  with_na <- as.matrix(points)
  with_na[3, 2] <- NA
  with_inf <- with_na
  with_inf[3, 2] <- Inf
  with_inf[5, 1] <- NaN
  cases <- list(
    list(args = list(with_na), message = "`data` has 1 value that is NA, NaN or infinite (the first in row 3, column 2)"),
    list(args = list(with_inf), message = "`data` has 2 values that are NA, NaN or infinite (the first in row 5, column 1)"),
    list(args = list(cells), message = "`data` must have numeric columns only, but column `group` is a factor"),
    list(args = list(data.frame(x = 1:3, name = letters[1:3])), message = "column `name` is a character column of length 3"),
    list(args = list(letters), message = "`data` must be a numeric matrix or data frame"),
    list(args = list(matrix(numeric(0), 300, 0)), message = "`data` has no columns"),
    list(args = list(Matrix::Matrix(0, 2^15, 2^14, sparse = TRUE)), message = "`data` is a sparse matrix too large to make dense"),
    list(args = list(points[1:5, ], k = 6), message = "`data` has 5 rows, fewer than `k` = 6"),
    list(args = list(points, k = 0), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, k = 2.5), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, k = NA), message = "`k` must be a whole number of at least 1"),
    list(args = list(points, method = "walktrap"), message = "`method` must be \"leiden\" or \"louvain\""),
    list(args = list(points, search = "fast"), message = "`search` must be \"auto\" or \"approximate\" or \"exact\", not \"fast\""),
    list(args = list(points, threads = 0), message = "`threads` must be a whole number of at least 1"),
    list(args = list(points, threads = 1.5), message = "`threads` must be a whole number of at least 1"),
    list(args = list(points, resolution = 0), message = "`resolution` must be a positive number"),
    list(args = list(points, prune = 1), message = "`prune` must be a number in [0, 1)"),
    list(args = list(points, neighbours = 1:300), message = "`neighbours` must be a matrix"),
    list(args = list(points, neighbours = list(a = 1)), message = "`neighbours` is a list without an index matrix"),
    list(args = list(points[1:10, ], neighbours = cells_knn), message = "`neighbours` has 300 rows but `data` has 10"),
    list(args = list(points, verbose = "yes"), message = "`verbose` must be `TRUE` or `FALSE`"),
    list(args = list(points, k = 2^31), message = "`k` must be a whole number of at least 1 and at most 2147483647, not 2147483648."),
    list(args = list(points, k = 1e300), message = "`k` must be a whole number of at least 1 and at most 2147483647, not 1e+300."),
    list(args = list(points, threads = 2^31), message = "`threads` must be a whole number of at least 1 and at most 2147483647"),
    list(args = list(points, resolution = 1e300), message = "`resolution` must be a positive number of at most 10000, not 1e+300."),
    list(args = list(points, resolution = c(0.5, 1)), message = "not 2 numbers; for several resolutions use resolution_sweep()"),
    list(args = list(points, tresholds = 1), message = "Unknown argument `tresholds`"),
    list(args = list(), message = "Give the points as `data`, or a neighbour matrix as `neighbours`."),
    list(args = list(structure(as.matrix(points), dimnames = list(rep(c("a", "b"), 150), NULL))),
         message = "The row names of `data` are not unique: \"a\" names more than one row"),
    list(args = list(array(1, c(10, 2, 2))), message = "not a 3-dimensional double array"),
    list(args = list(data.frame()), message = "`data` is a data frame with no columns"),
    list(args = list(data.frame(day = Sys.Date() + 1:300, x = 1)), message = "column `day` is a Date column"),
    list(args = list(NULL, neighbours = matrix("1", 300, 2)), message = "`neighbours` must be a matrix of row numbers, not a character matrix"),
    list(args = list(NULL, neighbours = matrix(1L, 300, 0)), message = "`neighbours` has no columns"),
    list(args = list(NULL, neighbours = list(idx = cells_knn, nn.idx = cells_knn[, 1:5])), message = "`neighbours` is a list with both `nn.idx` and `idx`"),
    list(args = list(NULL, neighbours = structure(cells_knn, dimnames = list(rep("a", 300), NULL))),
         message = "The row names of `neighbours` are not unique")
  )
  for (case in cases) {
    err <- expect_error(do.call("cluster_points", case$args), case$message, fixed = TRUE,
                        class = "quorlin_error_argument")
    expect_identical(err$call[[1]], as.name("cluster_points"))
  }
  skip_if_not_installed("igraph")
  expect_error(cluster_points(NULL, neighbours = igraph::make_ring(300)),
               "`neighbours` must be a matrix of row numbers, not an igraph graph",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("given neighbours need no data", {
  skip_if_not_installed("igraph")
  set.seed(8)
  a <- cluster_points(neighbours = cells_knn, verbose = FALSE)
  set.seed(8)
  b <- cluster_points(NULL, neighbours = cells_knn, verbose = FALSE)
  expect_identical(a$membership, b$membership)
  expect_identical(a$isolated, 0L)
})

test_that("arguments that given neighbours make useless are warned about", {
  skip_if_not_installed("igraph")
  expect_warning(cluster_points(NULL, k = 5, neighbours = cells_knn, verbose = FALSE),
                 "`k` is not used when `neighbours` is given: the neighbour matrix has 10 columns.",
                 fixed = TRUE, class = "quorlin_warning_ignored")
  expect_warning(cluster_points(NULL, neighbours = cells_knn, search = "exact",
                                threads = 2, verbose = FALSE),
                 "`search`, `threads` are not used", fixed = TRUE,
                 class = "quorlin_warning_ignored")
})

test_that("a graph without edges has no modularity, reported as NA", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- cluster_points(points, k = 1, verbose = FALSE)
  expect_identical(fit$modularity, NA_real_)
  expect_equal(igraph::ecount(fit$graph), 0)
  expect_length(unique(fit$membership), 300)
  expect_output(print(fit), "Modularity: NA (the graph has no edges)", fixed = TRUE)
  one <- cluster_points(points[1, ], k = 1, verbose = FALSE)
  expect_identical(unname(one$membership), 1L)
  expect_identical(one$modularity, NA_real_)
})

test_that("given neighbours: the list forms of a search, and invalid values", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  set.seed(7)
  a <- cluster_points(NULL, neighbours = cells_knn, verbose = FALSE)
  set.seed(7)
  b <- cluster_points(NULL, neighbours = RANN::nn2(points, k = 10), verbose = FALSE)
  expect_identical(a$membership, b$membership)
  expect_identical(a$neighbours, b$neighbours)
  nn <- cells_knn
  nn[7, 3] <- 301L
  err <- expect_error(cluster_points(NULL, neighbours = nn, verbose = FALSE),
                      class = "Rcpp::index_out_of_bounds")
  expect_identical(class(err), c("Rcpp::index_out_of_bounds", "C++Error", "error", "condition"))
  expect_match(conditionMessage(err), "[index=300; row extent=300].\n`neighbours` holds a value above 300",
               fixed = TRUE)
})

test_that("more edges than a graph can hold are refused before the search", {
  expect_error(cluster_points(matrix(0, 5e4, 1), k = 5e4),
               "50000 points with `k` = 50000 neighbours each make 2500000000 edges",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("the edge limit is that of the graph that is built, a sketch's or all points'", {
  limit <- .Machine$integer.max
  expect_silent(check_edges(1.1e6, 2000L, 1e4))
  cases <- list(
    list(n = 1.1e6, k = 2000L, sketch = NULL,
         message = "1100000 points with `k` = 2000 neighbours each make 2200000000 edges"),
    list(n = 1e7, k = 300L, sketch = 8e6,
         message = "A sketch of 8000000 points with `k` = 300 neighbours each makes 2400000000 edges")
  )
  for (case in cases) {
    expect_error(check_edges(case$n, case$k, case$sketch), case$message, fixed = TRUE,
                 class = "quorlin_error_argument")
  }
  # Refused before any search, with the sketch named.
  expect_error(cluster_points(matrix(0, 2e5, 1), k = 45000, sketch = 96000),
               "A sketch of 96000 points with `k` = 45000 neighbours each makes", fixed = TRUE,
               class = "quorlin_error_argument")
  expect_lt(1e4 * 2000, limit)
})

test_that("a sketch whose full graph would pass the edge limit clusters", {
  skip_if_not(identical(Sys.getenv("QUORLIN_TEST_HUGE"), "true"),
              "set QUORLIN_TEST_HUGE=true to run it")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  set.seed(21)
  fit <- cluster_points(matrix(runif(1.1e6)), k = 2000, sketch = 1e4, threads = 2,
                        verbose = FALSE)
  expect_length(fit$membership, 1.1e6)
  expect_identical(dim(fit$neighbours), c(10000L, 2000L))
})

test_that("the result keeps each neighbour's distance, for uwot and the like", {
  skip_if_not_installed("RANN")
  set.seed(8)
  x <- matrix(rnorm(500 * 4), 500, dimnames = list(paste0("p", 1:500), NULL))
  fit <- cluster_points(x, k = 10, search = "exact", verbose = FALSE)
  reference <- RANN::nn2(x, k = 10)
  expect_identical(unname(fit$neighbours), reference$nn.idx)
  expect_equal(unname(fit$distances), reference$nn.dists, tolerance = 1e-12)
  expect_identical(dimnames(fit$distances), dimnames(fit$neighbours))
  # Neighbours given alone have no distances; a sketch's are its own.
  expect_null(cluster_points(neighbours = cells_knn, verbose = FALSE)$distances)
  sketched <- cluster_points(x, k = 10, sketch = 100, search = "exact", verbose = FALSE)
  rows <- sketched$sketch$rows
  expect_equal(unname(sketched$distances),
               RANN::nn2(x[rows, ], k = 10)$nn.dists, tolerance = 1e-12)
  # Kept by recluster(), checked as the rest.
  expect_identical(recluster(fit, 2)$distances, fit$distances)
  broken <- fit
  broken$distances <- fit$distances[-1, ]
  expect_error(recluster(broken, 2), "its `distances` are not one number for each",
               class = "quorlin_error_argument")
  skip_if_not_installed("uwot")
  skip_if_no_irlba()
  set.seed(1)
  layout <- uwot::umap(X = NULL, nn_method = list(idx = unname(fit$neighbours),
                                                  dist = unname(fit$distances)),
                       n_epochs = 20)
  expect_identical(dim(layout), c(500L, 2L))
})
