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
    list(neighbours = data.frame(a = 1), prune = 0, message = "`neighbours` must be a matrix of row numbers, not a data frame; convert it with as.matrix()."),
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

test_that("invalid neighbour values raise the routine's error, with a hint", {
  # 0-based rows (point 1 lists itself as 0), RANN's radius padding (zeros
  # ending rows), and a stray value in 1-based rows.
  zero_based <- rbind(c(0, 1), c(1, 0), c(2, 1))
  padded <- rbind(c(1, 2), c(2, 0), c(3, 0))
  cases <- list(
    list(nn = zero_based, index = -1, hint = "`neighbours` holds a value below 1: row numbers start at 1, so add 1 to 0-based indices."),
    list(nn = padded, index = -1, hint = "`neighbours` holds 0 only at the ends of rows, as RANN's radius search"),
    list(nn = rbind(c(2, 3), c(1, -2), c(1, 2)), index = -3, hint = "`neighbours` holds a value below 1, but it is no 0-based matrix"),
    list(nn = rbind(c(2, 3), c(1, 4), c(1, 2)), index = 3, hint = "`neighbours` holds a value above 3, its number of rows"),
    list(nn = rbind(c(2, 3), c(1, NA), c(1, 2)), index = -2^31, hint = "`neighbours` holds NA, NaN, an infinite or a huge value")
  )
  builders <- "jaccard_matrix"
  if (requireNamespace("igraph", quietly = TRUE)) builders <- c(builders, "jaccard_graph")
  for (case in cases) {
    nn <- case$nn
    for (name in builders) {
      err <- expect_error(do.call(name, list(nn)), class = "Rcpp::index_out_of_bounds")
      expect_identical(class(err), c("Rcpp::index_out_of_bounds", "C++Error", "error", "condition"))
      expect_true(startsWith(conditionMessage(err), paste0(out_of_bounds_message(case$index, 3), "\n")))
      expect_match(conditionMessage(err), case$hint, fixed = TRUE)
      expect_identical(err$call[[1]], as.name(name))
    }
  }
  # The routine itself says nothing more.
  expect_out_of_bounds(find_jaccard_coefficients(rbind(c(2, 3), c(1, 0), c(1, 2))), -1, 3)
})

test_that("row names of the neighbour matrix name the vertices and the matrix", {
  skip_if_not_installed("igraph")
  nn <- cells_knn
  rownames(nn) <- sprintf("cell%03d", seq_len(nrow(nn)))
  g <- jaccard_graph(nn)
  expect_identical(igraph::V(g)$name, rownames(nn))
  expect_identical(graph_pairs(g), graph_pairs(jaccard_graph(cells_knn)))
  m <- jaccard_matrix(nn)
  expect_identical(dimnames(m), list(rownames(nn), rownames(nn)))
  m@Dimnames <- list(NULL, NULL)
  expect_identical(m, jaccard_matrix(cells_knn))
  expect_null(dimnames(jaccard_matrix(cells_knn))[[1]])
  expect_null(igraph::V(jaccard_graph(cells_knn))$name)
})

test_that("the lists a neighbour search returns are taken as their index matrix", {
  skip_if_not_installed("igraph")
  nn2 <- list(nn.idx = cells_knn, nn.dists = matrix(0, 300, 10))
  hnsw <- list(idx = cells_knn, dist = matrix(0, 300, 10))
  for (found in list(nn2, hnsw, rev(nn2))) {
    expect_identical(jaccard_matrix(found), jaccard_matrix(cells_knn))
    expect_identical(graph_pairs(jaccard_graph(found)), graph_pairs(jaccard_graph(cells_knn)))
  }
  expect_error(jaccard_graph(list(dists = cells_knn)), "`neighbours` is a list without an index matrix",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("SeuratObject takes the named matrix as a graph as it stands", {
  skip_if_not_installed("SeuratObject")
  nn <- cells_knn
  rownames(nn) <- sprintf("cell%03d", seq_len(nrow(nn)))
  graph <- SeuratObject::as.Graph(jaccard_matrix(nn, prune = 1 / 15))
  expect_s4_class(graph, "Graph")
  expect_identical(rownames(graph), rownames(nn))
})

