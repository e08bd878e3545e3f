# A BiocParallel back-end in place of threads: checked, started and stopped
# around a call, its files removed, and every entry point giving the
# answers of threads.

test_that("BPPARAM is checked, and refused beside threads", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  x <- as.matrix(points)
  expect_error(cluster_points(x, BPPARAM = 2, verbose = FALSE),
               "`BPPARAM` must be a BiocParallelParam, such as BiocParallel::SnowParam(2), not 2;",
               fixed = TRUE, class = "quorlin_error_argument")
  both <- "Give `threads` or `BPPARAM`, not both: `BPPARAM` would run the parallel work"
  expect_error(cluster_points(x, threads = 1, BPPARAM = BiocParallel::SerialParam()),
               both, fixed = TRUE, class = "quorlin_error_argument")
  fit <- fit_of()
  expect_error(resolution_sweep(fit, 1, threads = 2, BPPARAM = BiocParallel::SerialParam()),
               both, fixed = TRUE, class = "quorlin_error_argument")
  # The error's call is the user's.
  err <- tryCatch(cluster_points(x, threads = 2, BPPARAM = BiocParallel::SerialParam()),
                  error = identity)
  expect_identical(err$call[[1]], quote(cluster_points))
})

test_that("the exact search on SnowParam's workers gives the neighbours of threads = 2", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RANN")
  before <- pool_files()
  x <- separated(3000, dims = 5)$x
  forked <- exact_neighbours(x, 10, workers_of(2L), in_process = 0)
  pool <- snow()
  pooled <- with_pool(pool, exact_neighbours(x, 10, workers_of(2L, pool), in_process = 0))
  expect_identical(pooled, forked)
  # Queries of other points, as the placing of a sketch makes them.
  queries <- x[seq(1, 3000, by = 3), ] + 0.01
  read <- function(rows) queries[rows, , drop = FALSE]
  expect_identical(
    with_pool(pool, exact_neighbours(x, 10, workers_of(2L, pool), queries = read,
                                     n = nrow(queries), in_process = 0)),
    RANN::nn2(x, queries, k = 10)$nn.idx)
  expect_false(BiocParallel::bpisup(pool))
  expect_identical(pool_files(), before)
})

test_that("cluster_points() on BPPARAM gives the clusters of threads, and HNSW meets its recall", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RANN")
  skip_if_not_installed("RcppHNSW")
  skip_if_not_installed("igraph")
  before <- pool_files()
  # 6e5 values: past the size that the exact search runs in this process.
  x <- separated(1.2e5, groups = 6, dims = 5)$x
  # One clustering of a graph this small runs here, unless told otherwise.
  edges <- pool_clustering_edges
  utils::assignInNamespace("pool_clustering_edges", 0, "quorlin")
  on.exit(utils::assignInNamespace("pool_clustering_edges", edges, "quorlin"))
  set.seed(5)
  forked <- cluster_points(x, k = 10, search = "exact", threads = 2, verbose = FALSE)
  after <- runif(1)
  set.seed(5)
  pooled <- cluster_points(x, k = 10, search = "exact", BPPARAM = snow(), verbose = FALSE)
  expect_identical(pooled$neighbours, forked$neighbours)
  expect_identical(pooled$distances, forked$distances)
  # The clustering ran on a worker, from this process's random numbers and
  # leaving them as the clustering here does.
  expect_identical(pooled$membership, forked$membership)
  expect_identical(runif(1), after)

  y <- separated(2e4, groups = 6, dims = 30)$x
  messages <- testthat::capture_messages(
    approximate <- cluster_points(y, k = 15, search = "approximate", BPPARAM = snow(),
                                  reproducible = TRUE))
  expect_match(messages, "approximate (HNSW), on `BPPARAM` (SnowParam of 2 workers)",
               fixed = TRUE, all = FALSE)
  expect_match(messages, "Clustering: leiden, resolution 1, 20000 points, on `BPPARAM`",
               fixed = TRUE, all = FALSE)
  # What a wave of the pool costs, measured once, and what it makes of them.
  cost <- grep("a wave beyond its work", messages, value = TRUE)
  expect_length(cost, 1)
  expect_match(cost, "`BPPARAM` takes [0-9.]+ s a wave beyond its work: its waves last [0-9.]+ s or more")
  exact <- RANN::nn2(y, y[seq(1, 2e4, by = 10), ], k = 15)$nn.idx
  expect_gte(approximate$recall, 0.95)
  # The tuning's estimate comes from 500 points, so the recall over others
  # may fall a standard error or two short of it: 0.9475 here.
  expect_gte(sample_recall(approximate$neighbours[seq(1, 2e4, by = 10), ], exact), 0.94)
  # The same as on one thread, with the index built on one.
  set.seed(6)
  one <- cluster_points(y, k = 15, search = "approximate", reproducible = TRUE, verbose = FALSE)
  expect_identical(approximate$neighbours, one$neighbours)
  expect_identical(approximate$distances, one$distances)
  expect_identical(pool_files(), before)
})

test_that("a search that fails on the pool removes its files and stops the pool", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RcppHNSW")
  before <- pool_files()
  x <- separated(3000, dims = 5)$x
  plan <- search_plan(x, 10, "approximate", workers_of(2L, snow()))
  index <- hnsw_search$build(x, plan)
  # A worker that cannot load the index: its file names a missing package.
  broken <- function(block, context) stop("cannot open file")
  environment(broken) <- globalenv()
  remote <- hnsw_remote(ncol(index$data), 10, 10)
  remote$run <- broken
  pool <- plan$workers$pool
  expect_error(with_pool(pool, hnsw_query(index$index, function(r) x[r, , drop = FALSE],
                                          seq_len(3000), 10, plan$workers, remote = remote)),
               "approximate neighbour search failed on `BPPARAM`", class = "quorlin_error_search")
  expect_false(BiocParallel::bpisup(pool))
  expect_identical(pool_files(), before)
})

test_that("a pool the caller started stays started, and reads no stale file", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  pool <- snow()
  BiocParallel::bpstart(pool)
  on.exit(BiocParallel::bpstop(pool))
  a <- separated(3000, dims = 5)$x
  b <- a[rev(seq_len(3000)), ] * 2
  expect_identical(with_pool(pool, exact_neighbours(a, 5, workers_of(2L, pool), in_process = 0)),
                   exact_neighbours(a, 5, workers_of(1L)))
  expect_true(BiocParallel::bpisup(pool))
  # The workers kept the first search's points; the second reads its own.
  expect_identical(with_pool(pool, exact_neighbours(b, 5, workers_of(2L, pool), in_process = 0)),
                   exact_neighbours(b, 5, workers_of(1L)))
  # ... and forget it once the call is done, where the caller's workers
  # would hold it to their end.
  held <- BiocParallel::bplapply(1:8, function(i) {
    c(Sys.getpid(), !is.null(getNamespace("quorlin")$pool_loaded$value))
  }, BPPARAM = pool)
  held <- do.call(rbind, held)
  expect_length(unique(held[, 1]), 2L)
  expect_identical(sum(held[, 2]), 0L)
})

test_that("resolution_sweep() on BPPARAM gives the sweep of one process", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  fit <- fit_of()
  resolutions <- c(0.25, 0.5, 1)
  one <- resolution_sweep(fit, resolutions, seed = 3, verbose = FALSE)
  before <- pool_files()
  pooled <- resolution_sweep(fit, resolutions, seed = 3, BPPARAM = snow(), verbose = FALSE)
  expect_identical(pooled, one)
  # The graph the stability's workers read is removed with the call.
  expect_identical(pool_files(), before)
  # Without a seed, the same random numbers give the same sweep on any pool.
  set.seed(4)
  serial <- resolution_sweep(fit, resolutions, BPPARAM = BiocParallel::SerialParam(),
                             verbose = FALSE)
  set.seed(4)
  expect_identical(resolution_sweep(fit, resolutions, BPPARAM = snow(), verbose = FALSE),
                   serial)
  # And the same as without a pool, on one thread or two.
  for (threads in 1:2) {
    set.seed(4)
    expect_identical(resolution_sweep(fit, resolutions, threads = threads, verbose = FALSE),
                     serial)
  }
})

test_that("the object methods take BPPARAM", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  sce <- SingleCellExperiment::SingleCellExperiment(
    list(counts = counts()), reducedDims = list(PCA = coordinates("PC")))
  set.seed(8)
  pooled <- cluster_points(sce, k = 20, BPPARAM = BiocParallel::SerialParam(), verbose = FALSE)
  set.seed(8)
  plain <- cluster_points(sce, k = 20, verbose = FALSE)
  expect_identical(pooled$quorlin, plain$quorlin)
  # Several resolutions without a seed: seeds drawn first on every runner.
  several <- lapply(list(NULL, BiocParallel::SerialParam()), function(pool) {
    set.seed(8)
    cluster_points(sce, k = 20, resolution = c(0.5, 2), BPPARAM = pool, verbose = FALSE)
  })
  expect_identical(several[[1]]$quorlin_res.2, several[[2]]$quorlin_res.2)
  expect_error(cluster_points(sce, k = 20, threads = 2, BPPARAM = BiocParallel::SerialParam()),
               "Give `threads` or `BPPARAM`, not both", class = "quorlin_error_argument")
  swept <- resolution_sweep(plain, c(0.5, 2), seed = 2, BPPARAM = BiocParallel::SnowParam(2),
                            verbose = FALSE)
  expect_identical(swept, resolution_sweep(plain, c(0.5, 2), seed = 2, verbose = FALSE))
  expect_error(resolution_sweep(plain, 1, BPPARAM = "snow"),
               "`BPPARAM` must be a BiocParallelParam", class = "quorlin_error_argument")
})

test_that("a pool of the user's that lost a worker is stopped, and starts again as the error says", {
  skip_if_not_installed("BiocParallel")
  pool <- snow()
  BiocParallel::bpstart(pool)
  on.exit(try(BiocParallel::bpstop(pool), silent = TRUE))
  die <- function(block, context) tools::pskill(Sys.getpid(), tools::SIGKILL)
  environment(die) <- globalenv()
  err <- expect_error(with_pool(pool, in_pool(1:10, pool, remote_of(die), "exact")),
                      class = "quorlin_error_search")
  expect_match(conditionMessage(err), paste(
    "a worker was lost .*; `BPPARAM` is stopped: start it again with",
    "BiocParallel::bpstart\\(\\) before its next use"))
  expect_false(BiocParallel::bpisup(pool))
  # Following the advice.
  BiocParallel::bpstart(pool)
  answer <- function(block, context) matrix(block)
  environment(answer) <- globalenv()
  expect_identical(with_pool(pool, in_pool(1:10, pool, remote_of(answer), "exact")),
                   matrix(1:10))
  expect_true(BiocParallel::bpisup(pool))
})

test_that("a session whose tempdir() was removed still runs on a pool", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("RcppHNSW")
  expect_identical(last_line_of(c(
    "unlink(tempdir(), recursive = TRUE)",
    "set.seed(1)",
    "x <- matrix(rnorm(6000 * 5), 6000)",
    "fit <- cluster_points(x, k = 10, search = 'approximate', verbose = FALSE,",
    "                      BPPARAM = BiocParallel::SerialParam())",
    "cat(length(fit$membership), dir.exists(tempdir()), '\\n')")), "6000 TRUE")
})
