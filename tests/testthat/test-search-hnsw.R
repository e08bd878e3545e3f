test_that("the approximate search reports its progress and its settings", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  d <- separated(600)
  said <- character()
  withCallingHandlers(cluster_points(d$x, k = 5, search = "approximate", threads = 2),
                      message = function(m) {
                        said <<- c(said, conditionMessage(m))
                        invokeRestart("muffleMessage")
                      })
  expect_match(said[1], "^Neighbour search: 600 points, k = 5, approximate \\(HNSW\\), 2 threads \\.\\.\\.")
  said <- character()
  hnsw_neighbours(d$x, 5L, 1L, function(what) said <<- c(said, what))
  expect_identical(said, c("index 600 of 600 points", "searched 600 of 600 points"))
})

test_that("queries in locality order give the neighbours of the plain order", {
  skip_if_not_installed("RcppHNSW")
  d <- separated(3000, groups = 6, dims = 8)
  set.seed(15)
  seed <- .Random.seed
  order <- locality_order(d$x, sample = 500, branches = 4)
  expect_identical(.Random.seed, seed)
  expect_identical(sort(order), seq_len(3000))
  # Near points come together: the groups lie in few runs.
  expect_lt(sum(diff(d$label[order]) != 0), 60)
  plain <- hnsw_neighbours(d$x, 10L, 1L, no_progress, order = seq_len(3000))
  expect_identical(hnsw_neighbours(d$x, 10L, 1L, no_progress, order = order), plain)
  # Through the whole search from the size on which it is used, rows named
  # and in the data's order.
  big <- separated(locality_from, groups = 4, dims = 3)
  set.seed(16)
  seed <- .Random.seed
  found <- search_neighbours(big$x, 5L, "approximate", 1L, no_progress)
  expect_identical(.Random.seed, seed)
  expect_identical(rownames(found), rownames(big$x))
  in_data_order <- hnsw_neighbours(big$x, 5L, 1L, no_progress,
                                   order = seq_len(locality_from))
  expect_identical(unname(found), with_self(in_data_order))
})
