test_that("the exact search gives the same neighbours on any number of threads", {
  skip_if_not_installed("RANN")
  skip_on_os("windows")
  d <- separated(12000, dims = 3)
  # In rounds of workers, as large data goes.
  one <- exact_neighbours(d$x, 5L, workers_of(1L), in_process = 0)
  expect_identical(exact_neighbours(d$x, 5L, workers_of(2L), in_process = 0), one)
  # With their distances: the kd-tree's own, however the rounds split them.
  reference <- RANN::nn2(d$x, k = 5)
  at_once <- unpacked_answers(exact_neighbours(d$x, 5L, workers_of(1L), width = 5L), 5L,
                              "double")
  expect_identical(unname(at_once$nn), reference$nn.idx)
  expect_identical(at_once$distances, reference$nn.dists)
  for (threads in 1:2) {
    rounds <- unpacked_answers(exact_neighbours(d$x, 5L, workers_of(threads), in_process = 0,
                                                width = 5L),
                               5L, "double")
    expect_identical(rounds, at_once)
  }
})

test_that("the exact search in rounds gives what one kd-tree call gives", {
  skip_if_not_installed("RANN")
  d <- separated(12000, dims = 3)
  said <- character()
  found <- exact_neighbours(d$x, 5L, workers_of(1L), function(what) said <<- c(said, what),
                            in_process = 0)
  expect_identical(found, unname(RANN::nn2(d$x, k = 5)$nn.idx))
  # The rounds grow from one query, so there were several.
  expect_gt(length(said), 3)
  expect_identical(said[length(said)], "searched 12000 of 12000 points")
})


test_that("a small exact search on one thread runs in this process, others in workers", {
  skip_if_not_installed("RANN")
  forks <- 0
  suppressMessages(trace("mcparallel", function() forks <<- forks + 1, print = FALSE,
                         where = asNamespace("parallel")))
  on.exit(suppressMessages(untrace("mcparallel", where = asNamespace("parallel"))))
  set.seed(3)
  small <- matrix(rnorm(2000 * 10), 2000)
  expect_identical(exact_neighbours(small, 30L, workers_of(1L)), RANN::nn2(small, k = 30)$nn.idx)
  expect_identical(forks, 0)
  # On more threads the forks win even there, and so run.
  expect_identical(exact_neighbours(small, 30L, workers_of(2L)), RANN::nn2(small, k = 30)$nn.idx)
  if (.Platform$OS.type != "windows") expect_gt(forks, 0)
  forks <- 0
  large <- matrix(rnorm(6e4 * 10), 6e4)
  nn <- exact_neighbours(large, 5L, workers_of(1L))
  expect_gt(forks, 0)
  expect_identical(nn[c(1, 6e4), ], RANN::nn2(large, large[c(1, 6e4), ], k = 5)$nn.idx)
})
