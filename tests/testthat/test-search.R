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

test_that("the exact search in rounds gives what one kd-tree call gives", {
  skip_if_not_installed("RANN")
  d <- separated(12000, dims = 3)
  said <- character()
  found <- exact_neighbours(d$x, 5L, 1L, function(what) said <<- c(said, what))
  expect_identical(found, unname(RANN::nn2(d$x, k = 5)$nn.idx))
  # The rounds grow from one query, so there were several.
  expect_gt(length(said), 3)
  expect_identical(said[length(said)], "searched 12000 of 12000 points")
})

test_that("a search worker that fails ends the search with an error saying why", {
  skip_on_os("windows")
  rows <- seq_len(40)
  answer <- function(block) matrix(block, length(block), 2)
  cases <- list(
    list(query = function(block) {
      if (block[1] > 1) tools::pskill(Sys.getpid(), tools::SIGKILL)
      answer(block)
    }, message = "worker 2 of 2 (20 points) ended without a result; it was killed"),
    list(query = function(block) {
      if (block[1] > 1) stop("cannot allocate vector of size 4.2 Gb")
      answer(block)
    }, message = "worker 2 of 2 (20 points) ran out of memory: cannot allocate vector of size 4.2 Gb"),
    list(query = function(block) if (block[1] > 1) "oops" else answer(block),
         message = "worker 2 of 2 (20 points) ended without a result")
  )
  for (case in cases) {
    expect_error(in_workers(rows, case$query, 2L, "exact"), case$message, fixed = TRUE,
                 class = "quorlin_error_search")
  }
  expect_identical(in_workers(rows, answer, 2L, "exact"), answer(rows))
})

test_that("data far from 1 in size gives the neighbours of the same data near 1", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  d <- separated(600, dims = 10)
  for (search in c("exact", "approximate")) {
    plain <- search_neighbours(d$x, 10L, search, 1L, function(...) NULL)
    for (scale in c(1e20, 1e-20, 1e200, 1e-200)) {
      expect_identical(search_neighbours(d$x * scale, 10L, search, 1L, function(...) NULL),
                       plain, info = paste(search, scale))
    }
  }
  # A common offset that swamps the single precision of HNSW.
  exact <- search_neighbours(d$x, 10L, "exact", 1L, function(...) NULL)
  shifted <- search_neighbours(d$x + 1e9, 10L, "approximate", 1L, function(...) NULL)
  found <- vapply(seq_len(600), function(i) length(intersect(shifted[i, ], exact[i, ])), 0)
  expect_gt(mean(found) / 10, 0.95)
  huge <- d$x
  huge[1, 1] <- .Machine$double.xmax
  expect_error(cluster_points(huge, k = 10, search = "exact", verbose = FALSE),
               "`data` spans too many orders of magnitude", class = "quorlin_error_argument")
})

test_that("copies of a point are its nearest neighbours, itself first", {
  skip_if_not_installed("RcppHNSW")
  set.seed(14)
  distinct <- matrix(rnorm(10 * 10), 10)
  group <- rep(1:10, each = 50)
  copies <- distinct[group, ]
  nn <- search_neighbours(copies, 30L, "approximate", 1L, function(...) NULL)
  expect_identical(nn[, 1], seq_len(500))
  expect_true(all(group[nn] == group[row(nn)]))
  # A few copies: each has all of them first, then the nearest others.
  d <- unname(separated(300, dims = 5)$x)
  d <- rbind(d, d[c(7, 7, 9), ])
  nn <- search_neighbours(d, 6L, "approximate", 1L, function(...) NULL)
  expect_identical(nn[c(7, 301, 302), 1:3], rbind(c(7L, 301L, 302L), c(301L, 7L, 302L),
                                                  c(302L, 7L, 301L)))
  expect_identical(nn[c(9, 303), 1:2], rbind(c(9L, 303L), c(303L, 9L)))
  unique_nn <- search_neighbours(d[1:300, ], 6L, "approximate", 1L, function(...) NULL)
  expect_identical(nn[1:6, ], unique_nn[1:6, ])
})

test_that("more threads than cores are cut to the cores, with a warning", {
  expect_identical(as_threads(2, cores = 4L), 2L)
  expect_warning(cut <- as_threads(32, cores = 4L),
                 "`threads` = 32 is more than the 4 cores this process may use; using 4.",
                 fixed = TRUE, class = "quorlin_warning_threads")
  expect_identical(cut, 4L)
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
  plain <- hnsw_neighbours(d$x, 10L, 1L, function(...) NULL, order = seq_len(3000))
  expect_identical(hnsw_neighbours(d$x, 10L, 1L, function(...) NULL, order = order), plain)
  # Through the whole search from the size on which it is used, rows named
  # and in the data's order.
  big <- separated(locality_from, groups = 4, dims = 3)
  set.seed(16)
  seed <- .Random.seed
  found <- search_neighbours(big$x, 5L, "approximate", 1L, function(...) NULL)
  expect_identical(.Random.seed, seed)
  expect_identical(rownames(found), rownames(big$x))
  in_data_order <- hnsw_neighbours(big$x, 5L, 1L, function(...) NULL,
                                   order = seq_len(locality_from))
  expect_identical(unname(found), with_self(in_data_order))
})
