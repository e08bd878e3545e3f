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
  approximate_self(d$x, 5L, 1L, function(what) said <<- c(said, what))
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
  plain <- approximate_self(d$x, 10L, 1L, order = seq_len(3000))$nn
  expect_identical(approximate_self(d$x, 10L, 1L, order = order)$nn, plain)
  # Through the whole search from the size on which it is used, rows named
  # and in the data's order.
  big <- separated(locality_from, groups = 4, dims = 3)
  set.seed(16)
  seed <- .Random.seed
  found <- self_search(big$x, 5L, "approximate", 1L)
  expect_identical(.Random.seed, seed)
  expect_identical(rownames(found), rownames(big$x))
  in_data_order <- approximate_self(big$x, 5L, 1L, order = seq_len(locality_from))$nn
  expect_identical(unname(found), with_self(list(nn = in_data_order))$nn)
  # Blocks read in storage order, put in locality order within each: the
  # answers (and their distances) come back in the block's own order.
  index <- hnsw_index(d$x, 1L, labels = build_order(3000))
  index$setEf(20)
  rows <- c(2500:1, 2501:3000)
  for (width in 0:2) {
    read <- function(r) d$x[r, , drop = FALSE]
    plain <- hnsw_answers(index, read(rows), 6L, width, build_order(3000))
    expect_identical(hnsw_answers(index, read(rows), 6L, width, build_order(3000), local = TRUE),
                     plain)
    expect_identical(hnsw_unpacked(hnsw_query(index, read, rows, 6L, workers_of(1L),
                                              labels = build_order(3000), width = width,
                                              local = TRUE), 6L),
                     hnsw_unpacked(plain, 6L))
  }
})

test_that("the approximate search meets its recall target on the data, and says what it met", {
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("RANN")
  set.seed(18)
  # A hard case: 40 dimensions of noise around close centres.
  x <- matrix(rnorm(4000 * 40), 4000) + matrix(rnorm(8 * 40, sd = 0.5), 8)[rep(1:8, 500), ]
  exact <- RANN::nn2(x, k = 20)$nn.idx
  ef <- c()
  reported <- NA
  for (target in c(0.9, 0.99)) {
    found <- approximate_self(x, 20L, 1L, recall = target)
    nn <- found$nn
    reported <- found$recall
    ef <- c(ef, found$ef)
    expect_identical(found$sample, 500L)
    expect_gte(reported, target)
    expect_lt(abs(reported - sample_recall(nn, exact)), 0.02)
  }
  expect_gt(ef[2], ef[1])
  said <- character()
  fit <- withCallingHandlers(cluster_points(x, k = 20, search = "approximate", recall = 0.9),
                             message = function(m) {
                               said <<- c(said, conditionMessage(m))
                               invokeRestart("muffleMessage")
                             })
  expect_match(said, "^  recall 0\\.9[0-9]{2} at ef [0-9]+, measured on 500 points\n$", all = FALSE)
  expect_gte(fit$recall, 0.9)
  expect_output(print(fit), sprintf("Recall of the neighbour search: %.3f (estimated)", fit$recall),
                fixed = TRUE)
  expect_identical(cluster_points(x[1:300, ], k = 5, search = "exact", verbose = FALSE)$recall, 1)
  expect_identical(cluster_points(neighbours = cells_knn, verbose = FALSE)$recall, 1)
  expect_error(cluster_points(x, recall = 1), "`recall` must be a number from 0.5 to 0.999, not 1.",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a search of one distinct point measures its recall too", {
  skip_if_not_installed("RcppHNSW")
  nn <- self_search(matrix(0, 60, 3), 8L, "approximate", 1L)
  expect_identical(nn[, 1], 1:60)
})

test_that("the brute force behind the recall finds the exact neighbours", {
  skip_if_not_installed("RANN")
  set.seed(19)
  x <- matrix(rnorm(3000 * 5), 3000)
  queries <- x[c(1, 17, 2999), ]
  expect_identical(exact_knn(x, queries, 7L, block = 500), RANN::nn2(x, queries, k = 7)$nn.idx)
  expect_identical(exact_knn(x[1:5, ], x[1:2, ], 5L), RANN::nn2(x[1:5, ], x[1:2, ], k = 5)$nn.idx)
  # More queries than go at a time.
  expect_identical(exact_knn(x, x[1:1200, ], 7L), RANN::nn2(x, x[1:1200, ], k = 7)$nn.idx)
  expect_identical(sample_recall(rbind(c(1L, 2L), c(2L, 3L)), rbind(c(1L, 2L), c(2L, 1L))), 0.75)
})

test_that("columns are padded to a multiple of 16 only for the SIMD kernels, and change no neighbour", {
  skip_if_not_installed("RcppHNSW")
  # CI sets QUORLIN_EXPECT_SIMD for each of its two builds of RcppHNSW.
  expected <- Sys.getenv("QUORLIN_EXPECT_SIMD")
  if (nzchar(expected)) expect_identical(measure_simd(), as.logical(expected))
  d <- separated(1500, dims = 30)$x
  old <- search_state$simd
  on.exit(search_state$simd <- old)
  search_state$simd <- FALSE
  plain <- approximate_self(d, 10L, 1L)$nn
  search_state$simd <- TRUE
  padded <- approximate_self(d, 10L, 1L)$nn
  if (!measure_simd()) {
    # The scalar loop adds the zeros last: the same sums, bit for bit.
    expect_identical(padded, plain)
  } else {
    expect_gt(mean(padded == plain), 0.99)
  }
})

test_that("points whose query lost its way are searched again, by brute force if need be", {
  d <- separated(400)
  exact <- exact_knn(d$x, d$x, 10)
  # Rows 5 and 9 answered with another group's points, as a lost query does;
  # the broader search finds row 5 again but not row 9.
  nn <- exact
  nn[c(5, 9), ] <- exact[c(6, 10), ]
  broader <- function(rows) {
    found <- exact[rows, , drop = FALSE]
    found[rows == 9, ] <- exact[10, ]
    list(nn = found, distances = distances_to(d$x[rows, , drop = FALSE], d$x, found))
  }
  asked <- NULL
  spy <- function(rows) {
    asked <<- rows
    broader(rows)
  }
  distances <- distances_to(d$x, d$x, nn)
  found <- refind_lost(list(nn = nn, distances = distances), d$x, 10, spy, workers_of(2))
  expect_identical(found$nn, exact)
  expect_identical(asked, c(5L, 9L))
  # Row 9's from the brute force, which gives their distances.
  expect_identical(found$distances[-c(5, 9), ], distances[-c(5, 9), ])
  expect_identical(found$distances[5, ], broader(5L)$distances[1, ])
  expect_equal(found$distances[9, ], unname(sqrt(colSums((t(d$x[exact[9, ], ]) - d$x[9, ])^2))))
  # Nothing to do where every query found its point.
  same <- list(nn = exact, distances = distances_to(d$x, d$x, exact))
  expect_identical(refind_lost(same, d$x, 10, function(rows) stop("not called"), workers_of(1)),
                   same)
})

test_that("a point whose answer the others' contradict is searched again", {
  d <- separated(400)
  exact <- exact_knn(d$x, d$x, 11)
  found <- list(nn = exact[, 1:10], distances = distances_to(d$x, d$x, exact[, 1:10]))
  # HNSW reaches row 1's nearest from another group, and none of its own
  # group from it: its answer is itself, then the other group's points. The
  # queries of the rows that list it lose their way (no point of their
  # own), at the broadest ef too.
  gate <- exact[1, 2]
  other <- exact[which(d$label != d$label[gate])[1], 1:10]
  mates <- which(rowSums(exact[, 1:10] == gate) > 0 & seq_len(400) != gate)
  broken <- found
  broken$nn[gate, ] <- c(gate, other[1:9])
  broken$nn[mates, ] <- rep(other, each = length(mates))
  # Row i merely missed its nearest, which lists it: an approximate miss,
  # not a lost query.
  mutual <- vapply(seq_len(400), function(r) r %in% exact[exact[r, 2], 1:10], logical(1))
  i <- setdiff(which(mutual), c(exact[c(gate, mates), ], other))[1]
  broken$nn[i, ] <- exact[i, -2]
  broken$distances <- distances_to(d$x, d$x, broken$nn)
  # Only the brute force of the lost rows shows the gateway wrong.
  expect_false(gate %in% contradicted(broken))
  fixed <- broken
  fixed$nn[mates, ] <- found$nn[mates, ]
  fixed$distances <- distances_to(d$x, d$x, fixed$nn)
  expect_identical(contradicted(fixed), gate)
  asked <- NULL
  again <- refind_lost(broken, d$x, 10, function(rows) {
    asked <<- rows
    list(nn = broken$nn[rows, , drop = FALSE],
         distances = broken$distances[rows, , drop = FALSE])
  }, workers_of(1))
  expect_identical(asked, mates)
  expect_identical(again$nn[-i, ], found$nn[-i, ])
  expect_identical(again$nn[i, ], broken$nn[i, ])
  expect_equal(again$distances[c(gate, mates), ], found$distances[c(gate, mates), ])
})

test_that("queries in worker processes answer as queries on R's own thread do", {
  skip_if_not_installed("RcppHNSW")
  skip_on_os("windows")
  d <- separated(3000, dims = 10)$x
  index <- hnsw_index(d, 1L)
  index$setEf(40)
  rows <- c(3000:2001, 1:2000)
  said <- character()
  read <- function(r) d[r, , drop = FALSE]
  forked <- hnsw_query(index, read, rows, 8L, workers_of(2L),
                       function(what) said <<- c(said, what))
  expect_identical(forked, hnsw_query(index, read, rows, 8L, workers_of(1L)))
  expect_identical(said[length(said)], "searched 3000 of 3000 points")
})

test_that("the recall sample follows no row order", {
  n <- 30000
  rows <- spread_rows(n, 500)
  expect_length(rows, 500)
  expect_false(is.unsorted(rows, strictly = TRUE))
  expect_identical(spread_rows(300, 500), 1:300)
  # Rows alternating between kinds, or in blocks of groups: each kind and
  # each group about its share.
  for (period in c(2, 3, 4, 10)) {
    kinds <- tabulate((rows - 1) %% period + 1, period)
    expect_lt(max(abs(kinds / 500 - 1 / period)), 0.04)
  }
  groups <- tabulate(ceiling(rows / 1500), 20)
  expect_lt(max(groups), 40)
  expect_gt(min(groups), 10)
  # Gathered in blocks, the rows are those of ordering all multiples, for
  # nearly all rows, one, and many blocks.
  all_ordered <- function(n, count) sort(order((seq_len(n) * 0.6180339887498949) %% 1)[seq_len(count)])
  for (size in list(c(501, 500), c(1000, 999), c(3e6 + 7, 500), c(2^20 + 3, 1))) {
    expect_identical(spread_rows(size[1], size[2]), all_ordered(size[1], size[2]))
  }
})

test_that("the tuning counts ties and lost queries as found", {
  skip_if_not_installed("RcppHNSW")
  # Whole numbers: most neighbours tie with others at the k-th distance.
  x <- as.matrix(expand.grid(rep(list(0:5), 5)))
  dimnames(x) <- NULL
  found <- approximate_self(x, 10L, 1L)
  expect_lt(found$ef, 100)
  expect_gte(found$recall, 0.95)
  # An index whose every answer is exact but where every tenth query lost
  # its way: the tuning stays at the least ef, the lost ones being searched
  # again after it.
  set.seed(4)
  y <- matrix(rnorm(2000 * 5), 2000)
  exact <- exact_knn(y, y, 8L)
  asked <- integer()
  index <- list(setEf = function(ef) asked <<- c(asked, ef), getAllNNs = function(q, k) {
    rows <- match(q[, 1], y[, 1])
    nn <- exact[rows, , drop = FALSE]
    lost <- rows %% 10 == 0
    nn[lost, ] <- exact[rep(1, sum(lost)), ]
    nn
  })
  tuned <- tune_ef(index, y, 8L, 0.95, workers_of(1L))
  expect_identical(tuned$ef, 8L)
  expect_identical(tuned$recall, 1)
  expect_identical(asked, 8L)
})

test_that("the recall reported is that of all points where rows alternate between kinds", {
  skip_if_not_installed("RcppHNSW")
  set.seed(5)
  # Odd rows: tight groups far apart, easy; even rows: noise in 30
  # dimensions, hard. 500 evenly spaced rows of these 7985 are 16 apart:
  # all odd.
  n <- 7985
  odd <- seq(1, n, 2)
  x <- matrix(rnorm(n * 30), n)
  x[odd, ] <- matrix(rnorm(8 * 30, sd = 20), 8)[rep(1:8, length.out = length(odd)), ] +
    matrix(rnorm(length(odd) * 30, sd = 0.1), length(odd))
  found <- approximate_self(x, 15L, 1L, recall = 0.9)
  exact <- exact_knn(x, x, 15L)
  expect_lt(abs(found$recall - sample_recall(found$nn, exact)), 0.03)
})

test_that("with `reproducible`, one seed gives the same answers on any number of threads", {
  skip_if_not_installed("RcppHNSW")
  d <- separated(6000, dims = 20)
  fits <- lapply(c(1, 2, 2), function(threads) {
    set.seed(7)
    cluster_points(d$x, k = 15, search = "approximate", threads = threads,
                   reproducible = TRUE, verbose = FALSE)
  })
  for (fit in fits[-1]) {
    expect_identical(fit$neighbours, fits[[1]]$neighbours)
    expect_identical(fit$membership, fits[[1]]$membership)
    expect_identical(fit$recall, fits[[1]]$recall)
  }
  expect_error(cluster_points(d$x, reproducible = NA),
               "`reproducible` must be `TRUE` or `FALSE`, not NA", fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a long search on the scalar build says what the SIMD kernels would buy", {
  skip_if_not_installed("RcppHNSW")
  old <- search_state$simd
  on.exit(search_state$simd <- old)
  said <- character()
  plan <- search_plan(matrix(0, 10, 2), 5L, "approximate",
                      say = function(...) said <<- c(said, sprintf(...)))
  d <- separated(2000)$x
  index <- hnsw_index(d, 1L)
  # hnsw_self() with the hint given from `from` points on.
  hint <- function(from) {
    said <<- character()
    self <- hnsw_self
    environment(self) <- list2env(list(simd_hint_from = from), parent = environment(hnsw_self))
    self(index, d, 5L, plan, function(what) NULL)
    any(grepl("scalar distance loop", said))
  }
  search_state$simd <- FALSE
  expect_true(hint(1000))
  expect_false(hint(1e5))
  search_state$simd <- TRUE
  expect_false(hint(1000))
})

test_that("the index is built in an order no storage order shares", {
  set.seed(20)
  seed <- .Random.seed
  order <- build_order(6000)
  expect_identical(.Random.seed, seed)
  expect_identical(sort(order), seq_len(6000))
  # Rows stored group after group, or kinds taking turns: every tenth of
  # the build holds each group and each kind in proportion.
  for (part in split(order, rep(1:10, each = 600))) {
    expect_lt(max(abs(tabulate(ceiling(part / 200), 30) - 20)), 6)
    expect_lt(abs(mean(part %% 2) - 0.5), 0.05)
  }
  # The recall's sample is not among the first points built.
  first <- order[seq_len(600)]
  expect_lt(abs(mean(spread_rows(6000, 500) %in% first) - 0.1), 0.04)
  skip_if_not_installed("RcppHNSW")
  # Item j of the index is row labels[j]: answers come back as rows.
  d <- separated(800, dims = 6)$x
  index <- hnsw_index(d, 1L, labels = build_order(800))
  index$setEf(50)
  read <- function(rows) d[rows, , drop = FALSE]
  nn <- hnsw_query(index, read, seq_len(800), 5L, workers_of(1L), labels = build_order(800))
  expect_identical(nn[, 1], seq_len(800))
  expect_gt(sample_recall(nn, exact_knn(d, d, 5L)), 0.99)
})

test_that("a search short of its recall target searches exactly, or says so", {
  skip_if_not_installed("RcppHNSW")
  set.seed(21)
  x <- matrix(rnorm(600 * 4), 600)
  exact <- with_self(list(nn = exact_knn(x, x, 6L)))$nn
  # An index that finds each query's own point, then random rows, at any ef.
  index <- list(setEf = function(ef) NULL, setNumThreads = function(threads) NULL,
                getAllNNs = function(q, k) {
                  cbind(match(q[, 1], x[, 1]),
                        matrix(sample.int(600, nrow(q) * (k - 1), replace = TRUE), nrow(q)))
                },
                getAllNNsList = function(q, k, include_distances) {
                  list(item = index$getAllNNs(q, k), distance = matrix(1, nrow(q), k))
                })
  said <- character()
  plan <- search_plan(x, 6L, "approximate", workers_of(2L),
                      say = function(...) said <<- c(said, sprintf(...)))
  found <- hnsw_self(index, x, 6L, plan, no_progress)
  expect_identical(found$recall, 1)
  expect_identical(with_self(found)$nn, exact)
  expect_equal(found$distances, sqrt(matrix(rowSums((x[row(exact), ] - x[exact, ])^2), 600)))
  expect_match(said, "^  recall 0\\.[0-9]+ at ef 2048, measured on 500 points$", all = FALSE)
  expect_match(said, "below the target 0.95 even at ef 2048: searching all 600 points by brute force",
               fixed = TRUE, all = FALSE)
  # Where the brute force costs too much: the search goes on, with a warning
  # that gives the recall it reports.
  self <- hnsw_self
  environment(self) <- list2env(list(short_of_target = function(...) {
    short <- short_of_target
    environment(short) <- list2env(list(exact_fallback_madds = 0),
                                   parent = environment(short_of_target))
    short(...)
  }), parent = environment(hnsw_self))
  plan$call <- quote(cluster_points(x))
  warning <- expect_warning(found <- self(index, x, 6L, plan, no_progress),
                            class = "quorlin_warning_recall")
  expect_s3_class(warning, "quorlin_warning")
  expect_identical(warning$call, quote(cluster_points(x)))
  expect_match(conditionMessage(warning), sprintf(paste(
    "^The approximate neighbour search found %.3f of the exact neighbours at its broadest",
    "\\(ef 2048\\), below `recall` = 0.95; .* Give search = \"exact\""), found$recall))
  expect_lt(found$recall, 0.5)
})

test_that("queries of other points are tuned on their own exact answers", {
  skip_if_not_installed("RcppHNSW")
  d <- separated(3000, groups = 6, dims = 30)$x
  sketch <- d[seq(1, 3000, by = 6), ]
  plan <- search_plan(d, 10L, "approximate", workers_of(1L), searched = sketch)
  found <- search_self(plan, sketch)
  said <- character()
  plan$say <- function(...) said <<- c(said, sprintf(...))
  placed <- search_query(plan, found, d, 30L)
  expect_match(said, "^  queries: recall 0\\.9[5-9][0-9]* at ef [0-9]+, measured on 500 of them$")
  exact <- exact_knn(sketch, d, 30L)
  # The nearest sketch point, which breaks the vote's ties, is found.
  expect_gte(mean(placed[, 1] == exact[, 1]), 0.98)
  expect_gte(sample_recall(placed, exact), 0.95)
  # Tuned for the nearest alone, as the placing's vote needs.
  said <- character()
  first <- search_query(plan, found, d, 30L, first = 0.98)
  expect_match(said, "^  queries: their nearest found 0\\.9[89][0-9]* at ef [0-9]+, measured on 2000")
  expect_gte(mean(first[, 1] == exact[, 1]), 0.98)
  # At a given breadth, untuned.
  said <- character()
  search_query(plan, found, d[1:10, ], 30L, ef = 40L, tune = FALSE)
  expect_length(said, 0)
})
