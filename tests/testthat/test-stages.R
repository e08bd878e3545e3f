# The stages of a graph: the search, then the graph step, or the graph of
# the neighbours given.

test_that("the full graph searches the points, or takes the neighbours given as they are", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  x <- separated(600, groups = 3, dims = 4)$x
  settings <- clustering_settings(k = 10, search = "exact", verbose = FALSE)
  quiet <- function(...) NULL
  searched <- full_graph(list(points = x), settings, "igraph", quiet)
  expect_identical(unname(searched$neighbours), RANN::nn2(x, k = 10)$nn.idx)
  expect_equal(unname(searched$distances), true_distances(x, unname(searched$neighbours)))
  expect_identical(searched$recall, 1)
  given <- full_graph(list(neighbours = searched$neighbours), settings, "igraph", quiet)
  expect_null(given$distances)
  expect_identical(igraph::as_edgelist(given$igraph), igraph::as_edgelist(searched$igraph))
})

test_that("the graph step says how many points it leaves without an edge", {
  skip_if_not_installed("igraph")
  # Point 6 lists only itself, and no other point lists it.
  nn <- cbind(1:6, c(2L, 1L, 4L, 3L, 3L, 6L))
  said <- character()
  graph <- graph_step(nn, 1, 0, "igraph", NULL, function(...) said <<- c(said, sprintf(...)))
  expect_identical(graph$isolated, 1L)
  expect_identical(igraph::degree(graph$igraph)[[6]], 0)
  expect_match(said, "1 point has no edge, each a cluster of its own", fixed = TRUE,
               all = FALSE)
  # After pruning, the count says so.
  said <- character()
  graph_step(nn, 1, 0.5, "igraph", NULL, function(...) said <<- c(said, sprintf(...)))
  expect_match(said, "points have no edge after pruning at 0.5, each a cluster of its own",
               all = FALSE)
})
