test_that("the approximate search finds nearly all exact neighbours, itself first", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  d <- separated(2000)
  exact <- self_search(d$x, 15L, "exact", 1L)
  # Built on one thread, so that the recall cannot change with the timing.
  approx <- self_search(d$x, 15L, "approximate", 2L, reproducible = TRUE)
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
    cluster_points(d$x, k = 20, search = search, threads = 2, reproducible = TRUE,
                   verbose = FALSE)
  })
  expect_identical(adjusted_rand(fits[[1]]$membership, d$label), 1)
  expect_identical(adjusted_rand(fits[[2]]$membership, d$label), 1)
  expect_identical(names(fits[[1]]$membership), rownames(d$x))
})

test_that("auto keeps the exact search for few points and for few effective dimensions", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  expect_identical(choose_search(separated(exact_below - 1)$x, 10L), "exact")
  set.seed(13)
  line <- cbind(seq_len(20000), 0, 0)
  expect_identical(choose_search(line, 10L), "exact")
  # The same spread in few and in many dimensions, at any scale; the choice
  # draws no random numbers.
  set.seed(20)
  cases <- list(
    list(x = matrix(rnorm(2e4 * 3), ncol = 3), search = "exact"),
    list(x = matrix(rnorm(2e4 * 3), ncol = 3) * 1e200, search = "exact"),
    list(x = matrix(rnorm(2e4 * 30), ncol = 30), search = "approximate"),
    list(x = matrix(rnorm(2e4 * 30), ncol = 30) * 1e-200 + 1, search = "approximate")
  )
  seed <- .Random.seed
  for (case in cases) expect_identical(choose_search(case$x, 30L), case$search)
  expect_identical(.Random.seed, seed)
  # A box holds half a ball in 3 dimensions, and all the neighbours at least.
  expect_lt(box_excess(cases[[1]]$x, 30L), 3)
  expect_gt(box_excess(cases[[3]]$x, 30L), 3 * exact_box_excess)
  expect_gte(box_excess(matrix(0, 6000, 2), 30L), 1)
})

test_that("a point its search missed gets itself in place of its farthest neighbour", {
  nn <- rbind(c(1L, 2L, 3L), c(3L, 1L, 4L), c(4L, 2L, 3L), c(1L, 2L, 3L))
  distances <- matrix(c(0, 0.5, 0.7, 0.2), 4, 3) + rep(0:2, each = 4)
  found <- with_self(list(nn = nn, distances = distances))
  expect_identical(found$nn,
                   rbind(c(1L, 2L, 3L), c(2L, 3L, 1L), c(4L, 2L, 3L), c(4L, 1L, 2L)))
  # Itself at distance 0, the others' distances moving with them.
  expect_identical(found$distances, rbind(distances[1, ], c(0, 0.5, 1.5), distances[3, ],
                                          c(0, 0.2, 1.2)))
  expect_identical(with_self(list(nn = matrix(c(2L, 1L), 2)))$nn, matrix(1:2, 2))
})

test_that("data far from 1 in size gives the neighbours of the same data near 1", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  d <- separated(600, dims = 10)
  for (search in c("exact", "approximate")) {
    plain <- self_search(d$x, 10L, search, 1L)
    for (scale in c(1e20, 1e-20, 1e200, 1e-200)) {
      expect_identical(self_search(d$x * scale, 10L, search, 1L),
                       plain, info = paste(search, scale))
    }
  }
  # A common offset that swamps the single precision of HNSW.
  exact <- self_search(d$x, 10L, "exact", 1L)
  shifted <- self_search(d$x + 1e9, 10L, "approximate", 1L)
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
  nn <- self_search(copies, 30L, "approximate", 1L)
  expect_identical(nn[, 1], seq_len(500))
  expect_true(all(group[nn] == group[row(nn)]))
  # A few copies: each has all of them first, then the nearest others.
  d <- unname(separated(300, dims = 5)$x)
  d <- rbind(d, d[c(7, 7, 9), ])
  nn <- self_search(d, 6L, "approximate", 1L)
  expect_identical(nn[c(7, 301, 302), 1:3], rbind(c(7L, 301L, 302L), c(301L, 7L, 302L),
                                                  c(302L, 7L, 301L)))
  expect_identical(nn[c(9, 303), 1:2], rbind(c(9L, 303L), c(303L, 9L)))
  unique_nn <- self_search(d[1:300, ], 6L, "approximate", 1L)
  expect_identical(nn[1:6, ], unique_nn[1:6, ])
})


test_that("values far from the bulk are refused, naming the column, where no scale serves", {
  d <- unname(separated(2000, dims = 10)$x)
  outlier <- d
  outlier[17, 3] <- 1e25
  label <- cbind(d, rep(c(0, 1e30), 1000))
  tiny <- rbind(d * 1e-100, 1)
  tinier <- rbind(d * 1e-170, 1)
  cases <- list(
    list(x = outlier, search = "approximate", message = "column 3 reaches 1e+25"),
    list(x = label, search = "approximate", message = "column 11 reaches 1e+30"),
    list(x = tiny, search = "approximate", message = "column 1 reaches 1, while most values lie within"),
    list(x = tinier, search = "exact", message = "for the exact neighbour search: column 1 reaches 1")
  )
  for (case in cases) {
    expect_error(search_transform(case$x, case$search),
                 paste("`data` spans too many orders of magnitude for the", case$search),
                 class = "quorlin_error_argument")
    expect_error(search_transform(case$x, case$search), case$message, fixed = TRUE,
                 class = "quorlin_error_argument")
  }
})

test_that("the exact search finds the neighbours of data with an outlier or a tiny bulk", {
  skip_if_not_installed("RANN")
  d <- unname(separated(600, dims = 10)$x)
  plain <- self_search(d, 10L, "exact", 1L)
  outlier <- d
  outlier[1, ] <- 1e25
  found <- self_search(outlier, 10L, "exact", 1L)
  expect_identical(found[-1, ], RANN::nn2(outlier, k = 10)$nn.idx[-1, ])
  # The bulk at 1e-100 beside one point at 1: the bulk's own neighbours.
  tiny <- rbind(d * 1e-100, 1)
  found <- self_search(tiny, 10L, "exact", 1L)
  expect_identical(found[1:600, ], plain)
  # Subnormal values, whose scale factor is no double.
  for (search in c("exact", if (requireNamespace("RcppHNSW", quietly = TRUE)) "approximate")) {
    expect_identical(self_search(d * 1e-310, 10L, search, 1L),
                     self_search(d, 10L, search, 1L), info = search)
  }
})

test_that("copies are found on the values the search compares, and told apart in double", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  set.seed(17)
  groups <- matrix(rnorm(10 * 10), 10)[rep(1:10, each = 60), ]
  # Equal as floats for the most part, never as doubles.
  near <- groups * (1 + 1e-9 * matrix(rnorm(length(groups)), nrow(groups)))
  expect_null(first_copy(near))
  expect_false(is.null(first_copy(near, single = TRUE)))
  approx <- self_search(near, 20L, "approximate", 1L)
  exact <- self_search(near, 20L, "exact", 1L)
  expect_identical(approx, exact)
})

test_that("copies behind rows that share their key are found, each point first", {
  skip_if_not_installed("RANN")
  weights <- 1 / (1:2 + sqrt(2))
  # Rows 1 and 2 have one key and differ; rows 3 and 4 copy row 2.
  a <- c(1, 0)
  b <- c(0, weights[1] / weights[2])
  x <- unname(rbind(a, b, b, b, c(5, 5), c(5, 6)))
  expect_identical(first_copy(x), c(1L, 2L, 2L, 2L, 5L, 6L))
  expect_identical(first_copy(rbind(c(0, 1), c(-0, 1))), c(1L, 1L))
  found <- self_search(x, 3L, "exact", 1L)
  expect_identical(found[, 1], 1:6)
  expect_setequal(found[2, ], 2:4)
})

test_that("choosing the kd-tree loads no HNSW", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("RcppHNSW")
  expect_identical(last_line_of(c(
    "set.seed(1)",
    "fit <- cluster_points(matrix(rnorm(6000 * 3), 6000), k = 10, verbose = FALSE)",
    "cat('RcppHNSW' %in% loadedNamespaces(), '\\n')")), "FALSE")
})

test_that("blocks of rows cover 1 to n once, in order", {
  for (case in list(c(0, 3), c(1, 3), c(6, 3), c(7, 3), c(70000, 65536))) {
    blocks <- row_blocks(case[1], case[2])
    expect_identical(as.integer(unlist(blocks)), seq_len(case[1]), info = toString(case))
    expect_true(all(lengths(blocks) <= case[2]), info = toString(case))
  }
})
