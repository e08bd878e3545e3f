# Well-separated groups in 30 dimensions, rows named.
separated <- function(n, groups = 4, dims = 30) {
  set.seed(11)
  centres <- matrix(rnorm(groups * dims, sd = 10), groups)
  label <- rep_len(seq_len(groups), n)
  x <- centres[label, ] + matrix(rnorm(n * dims), n)
  rownames(x) <- paste0("p", seq_len(n))
  list(x = x, label = label)
}

test_that("the approximate search finds nearly all exact neighbours, itself first", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  d <- separated(2000)
  exact <- search_neighbours(d$x, 15L, "exact", 1L, function(...) NULL)
  approx <- search_neighbours(d$x, 15L, "approximate", 2L, function(...) NULL)
  expect_identical(dim(approx), c(2000L, 15L))
  expect_type(approx, "integer")
  expect_identical(rownames(approx), rownames(d$x))
  expect_identical(unname(exact), RANN::nn2(d$x, k = 15)$nn.idx)
  expect_identical(unname(approx[, 1]), seq_len(2000))
  found <- vapply(seq_len(2000), function(i) length(intersect(approx[i, ], exact[i, ])), 0)
  expect_gt(mean(found) / 15, 0.95)
})

test_that("approximate and exact search give the same clusters on well-separated groups", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  d <- separated(1500)
  fits <- lapply(c("approximate", "exact"), function(search) {
    set.seed(12)
    cluster_points(d$x, k = 20, search = search, threads = 2, verbose = FALSE)
  })
  expect_identical(adjusted_rand(fits[[1]]$membership, d$label), 1)
  expect_identical(adjusted_rand(fits[[2]]$membership, d$label), 1)
  expect_identical(names(fits[[1]]$membership), rownames(d$x))
})

test_that("the exact search gives the same neighbours on any number of threads", {
  skip_if_not_installed("RANN")
  skip_on_os("windows")
  d <- separated(12000, dims = 3)
  one <- exact_neighbours(d$x, 5L, 1L)
  expect_identical(exact_neighbours(d$x, 5L, 2L), one)
})

test_that("auto keeps the exact search for few points and for few effective dimensions", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  expect_identical(choose_search(separated(exact_below - 1)$x, 10L), "exact")
  set.seed(13)
  line <- cbind(seq_len(20000), 0, 0)
  expect_identical(choose_search(line, 10L), "exact")
  # The rule on given timings: seconds for `queries` queries, tree included.
  big <- matrix(0, exact_below, 2)
  cases <- list(
    list(build = 0, query = 20e-6, search = "exact"),
    list(build = 0, query = 300e-6, search = "approximate"),
    list(build = 2, query = 20e-6, search = "exact"),
    list(build = 2, query = 300e-6, search = "approximate")
  )
  for (case in cases) {
    time <- function(data, k, queries) case$build + queries * case$query
    expect_identical(choose_search(big, 10L, time), case$search)
  }
})

test_that("a point its search missed gets itself in place of its farthest neighbour", {
  nn <- rbind(c(1L, 2L, 3L), c(3L, 1L, 4L), c(4L, 2L, 3L), c(1L, 2L, 3L))
  expect_identical(with_self(nn),
                   rbind(c(1L, 2L, 3L), c(2L, 3L, 1L), c(4L, 2L, 3L), c(4L, 1L, 2L)))
  expect_identical(with_self(matrix(c(2L, 1L), 2)), matrix(1:2, 2))
})

test_that("the approximate search reports its progress and its settings", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  d <- separated(600)
  expect_message(cluster_points(d$x, k = 5, search = "approximate", threads = 2),
                 "^Neighbour search: 600 points, k = 5, approximate \\(HNSW\\), 2 threads \\.\\.\\.")
  said <- character()
  hnsw_neighbours(d$x, 5L, 1L, function(what) said <<- c(said, what))
  expect_identical(said, c("index 600 of 600 points", "searched 600 of 600 points"))
})
