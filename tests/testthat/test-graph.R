graph_pairs <- function(g) {
  ends <- igraph::as_edgelist(g, names = FALSE)
  pairs <- data.frame(from = as.double(pmin(ends[, 1], ends[, 2])),
                      to = as.double(pmax(ends[, 1], ends[, 2])),
                      weight = as.double(igraph::E(g)$weight))
  pairs <- pairs[order(pairs$from, pairs$to), ]
  rownames(pairs) <- NULL
  pairs
}

matrix_pairs <- function(m) {
  t <- Matrix::summary(m)
  t <- t[t$i < t$j, ]
  pairs <- data.frame(from = as.double(t$i), to = as.double(t$j), weight = t$x)
  pairs <- pairs[order(pairs$from, pairs$to), ]
  rownames(pairs) <- NULL
  pairs
}

test_that("graph and matrix hold the reference pairs on random neighbour matrices", {
  skip_if_not_installed("igraph")
  set.seed(21)
  for (case in 1:30) {
    n <- sample(c(1, 2, 5, 30, 80), 1)
    nn <- random_neighbours(n, sample(1:7, 1), fractions = case %% 3 == 0)
    # Rows nobody names: the last rows list only earlier ones.
    if (n > 4) nn[n, ] <- 1
    expected <- reference_pairs(nn)
    g <- jaccard_graph(nn)
    expect_false(igraph::is_directed(g))
    expect_equal(igraph::vcount(g), n)
    expect_identical(graph_pairs(g), expected)

    m <- jaccard_matrix(nn)
    expect_s4_class(m, "dgCMatrix")
    expect_identical(dim(m), c(as.integer(n), as.integer(n)))
    expect_identical(Matrix::diag(m), numeric(n))
    expect_identical(as.matrix(m), as.matrix(Matrix::t(m)))
    expect_identical(matrix_pairs(m), expected)
  }
})

test_that("pruning drops the pairs at or below the bound and keeps the rest", {
  skip_if_not_installed("igraph")
  # Pairs of weight 0 ({1, 6}), 1/4, 1/2 and 1.
  nn <- rbind(c(2, 3, 4), c(1, 3, 2), c(1, 2, 3), c(4, 1, 2), c(5, 5, 4), c(1, 1, 1))
  weights <- reference_edges(nn)[, 3]
  expect_true(all(c(0, 1 / 4, 1 / 2, 1) %in% weights))
  expect_false(any(reference_pairs(nn)$weight == 0))
  for (prune in c(0, 1 / 4, 1 / 2, 0.99)) {
    expected <- reference_pairs(nn, prune)
    expect_identical(graph_pairs(jaccard_graph(nn, prune = prune)), expected)
    expect_identical(matrix_pairs(jaccard_matrix(nn, prune = prune)), expected)
  }
  expect_equal(igraph::ecount(jaccard_graph(nn, prune = 0.99)), 1)
  expect_equal(igraph::vcount(jaccard_graph(nn, prune = 0.99)), 6)
})

test_that("bad arguments are refused with the argument named", {
  cases <- list(
    list(neighbours = 1:3, prune = 0, message = "`neighbours` must be a matrix"),
    list(neighbours = data.frame(a = 1), prune = 0, message = "`neighbours` must be a matrix"),
    list(neighbours = cells_knn, prune = 1, message = "`prune` must be a number in [0, 1)"),
    list(neighbours = cells_knn, prune = -0.1, message = "`prune` must be a number in [0, 1)"),
    list(neighbours = cells_knn, prune = NA, message = "`prune` must be a number in [0, 1)"),
    list(neighbours = cells_knn, prune = c(0, 0.1), message = "`prune` must be a number in [0, 1)"),
    list(neighbours = cells_knn, prune = "0", message = "`prune` must be a number in [0, 1)")
  )
  for (case in cases) {
    expect_error(jaccard_matrix(case$neighbours, case$prune), case$message,
                 fixed = TRUE, class = "quorlin_error_argument")
  }
  skip_if_not_installed("igraph")
  expect_error(jaccard_graph(1:3), "`neighbours` must be a matrix", fixed = TRUE,
               class = "quorlin_error_argument")
})

test_that("invalid neighbour values raise the routine's own error", {
  nn <- rbind(c(2, 3), c(1, 0), c(1, 2))
  expect_out_of_bounds(jaccard_matrix(nn), -1, 3)
  skip_if_not_installed("igraph")
  expect_out_of_bounds(jaccard_graph(nn), -1, 3)
})

test_that("a missing suggested package is named with how to install it", {
  expect_error(
    quorlin:::check_installed("quorlinNoSuchPackage", "to test this"),
    "The quorlinNoSuchPackage package is needed to test this. Install it with install.packages(\"quorlinNoSuchPackage\").",
    fixed = TRUE, class = "quorlin_error_package"
  )
})
