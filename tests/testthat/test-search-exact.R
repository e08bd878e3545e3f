test_that("the exact search gives the same neighbours on any number of threads", {
  skip_if_not_installed("RANN")
  skip_on_os("windows")
  d <- separated(12000, dims = 3)
  # In rounds of workers, as large data goes.
  one <- exact_neighbours(d$x, 5L, 1L, in_process = 0)
  expect_identical(exact_neighbours(d$x, 5L, 2L, in_process = 0), one)
  # With their distances: the kd-tree's own, however the rounds split them.
  reference <- RANN::nn2(d$x, k = 5)
  at_once <- unpacked_answers(exact_neighbours(d$x, 5L, 1L, width = 5L), 5L, "double")
  expect_identical(unname(at_once$nn), reference$nn.idx)
  expect_identical(at_once$distances, reference$nn.dists)
  for (threads in 1:2) {
    rounds <- unpacked_answers(exact_neighbours(d$x, 5L, threads, in_process = 0, width = 5L),
                               5L, "double")
    expect_identical(rounds, at_once)
  }
})

test_that("the exact search in rounds gives what one kd-tree call gives", {
  skip_if_not_installed("RANN")
  d <- separated(12000, dims = 3)
  said <- character()
  found <- exact_neighbours(d$x, 5L, 1L, function(what) said <<- c(said, what), in_process = 0)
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


test_that("a stopped worker ends the search, and no worker outlives it", {
  skip_on_os(c("windows", "mac"))
  rows <- seq_len(40)
  query <- function(block) {
    if (block[1] > 1) tools::pskill(Sys.getpid(), tools::SIGSTOP)
    matrix(block, length(block), 2)
  }
  expect_error(in_workers(rows, query, 2L, "exact"),
               "worker 2 of 2 (20 points) was stopped (by a signal such as SIGSTOP) and was ended",
               fixed = TRUE, class = "quorlin_error_search")
  expect_length(parallel:::children(), 0)
})

test_that("on one thread the kd-tree runs where its failure ends the search, not R", {
  skip_on_os("windows")
  crash <- function(block) tools::pskill(Sys.getpid(), tools::SIGKILL)
  expect_error(in_workers(1:10, crash, 1L, "exact"),
               "worker 1 of 1 (10 points) ended without a result", fixed = TRUE,
               class = "quorlin_error_search")
})

test_that("workers that take the next block as they end give every block once, in order", {
  skip_on_os("windows")
  rows <- c(seq(1L, 5000L, by = 2L), seq(2L, 5000L, by = 2L))
  answer <- function(block) cbind(block, block * 2L)
  blocks <- list()
  found <- in_workers(rows, answer, 2L, "approximate", target = 0.05, first = 300L,
                      done = function(block) blocks[[length(blocks) + 1]] <<- block)
  expect_identical(found, answer(rows))
  # Blocks of at least `first` rows, more of them than workers, each once.
  expect_gt(length(blocks), 2)
  expect_identical(sort(unlist(blocks)), seq_len(5000))
  # Fewer rows than a block: blocks of one.
  expect_identical(in_workers(2:1, answer, 2L, "approximate", target = 1), answer(2:1))
  # A worker that fails ends the search, named by its place among the two.
  failing <- function(block) if (any(block == 4000)) stop("no index") else answer(block)
  expect_error(in_workers(rows, failing, 2L, "approximate", target = 0.05, first = 300L),
               "The approximate neighbour search failed: worker [12] of 2 \\([0-9]+ points\\) failed: no index",
               class = "quorlin_error_search")
  expect_length(parallel:::children(), 0)
})

test_that("workers fill the rows a permutation names as their blocks arrive", {
  skip_on_os("windows")
  n <- 3000L
  at <- rev(seq_len(n))
  answer <- function(block) cbind(block, block * 3L)
  found <- in_workers(seq_len(n), answer, 2L, "approximate", target = 0.05, first = 300L,
                      at = at)
  expected <- matrix(0L, n, 2)
  expected[at, ] <- answer(seq_len(n))
  expect_identical(found, expected)
})

test_that("a small exact search on one thread runs in this process, others in workers", {
  skip_if_not_installed("RANN")
  forks <- 0
  suppressMessages(trace("mcparallel", function() forks <<- forks + 1, print = FALSE,
                         where = asNamespace("parallel")))
  on.exit(suppressMessages(untrace("mcparallel", where = asNamespace("parallel"))))
  set.seed(3)
  small <- matrix(rnorm(2000 * 10), 2000)
  expect_identical(exact_neighbours(small, 30L, 1L), RANN::nn2(small, k = 30)$nn.idx)
  expect_identical(forks, 0)
  # On more threads the forks win even there, and so run.
  expect_identical(exact_neighbours(small, 30L, 2L), RANN::nn2(small, k = 30)$nn.idx)
  if (.Platform$OS.type != "windows") expect_gt(forks, 0)
  forks <- 0
  large <- matrix(rnorm(6e4 * 10), 6e4)
  nn <- exact_neighbours(large, 5L, 1L)
  expect_gt(forks, 0)
  expect_identical(nn[c(1, 6e4), ], RANN::nn2(large, large[c(1, 6e4), ], k = 5)$nn.idx)
})
