# The one verb of the runners: blocks of rows run in forked processes or on
# a back-end's workers, their answers filled by row as they arrive, the
# same on every runner, and every failure ending the call.

test_that("every runner gives the same answers, by row, and ends the call on a failure", {
  runners <- list(forks_1 = list(threads = 1L), forks_2 = list(threads = 2L),
                  serial = list(threads = 1L, pool = function() BiocParallel::SerialParam()),
                  snow = list(threads = 1L, pool = snow))
  n <- 3000L
  rows <- c(seq(2L, n, by = 2L), seq(1L, n, by = 2L))
  at <- rev(seq_len(n))
  answer <- function(block) cbind(block, block * 2L, -block)
  by_row <- matrix(0L, n, 3)
  by_row[at, ] <- answer(seq_len(n))
  failing <- function(block) if (any(block == 2001L)) stop("no index") else answer(block)
  for (name in names(runners)) {
    runner <- runners[[name]]
    if (is.null(runner$pool)) {
      skip_on_os("windows")
    } else {
      skip_if_not_installed("BiocParallel")
    }
    pool <- if (!is.null(runner$pool)) runner$pool()
    run <- function(query, rows, ...) {
      seen <- integer()
      found <- with_pool(pool, in_workers(rows, query, workers_of(runner$threads, pool), "exact",
                                          target = 0.05, first = 300L,
                                          done = function(block) seen <<- c(seen, block), ...))
      expect_identical(sort(seen), sort(rows), info = name)
      found
    }
    expect_identical(run(answer, rows), answer(rows), info = name)
    expect_identical(run(answer, seq_len(n), at = at), by_row, info = name)
    parts <- run(answer, seq_len(n), at = at, head = 2L)
    expect_identical(cbind(parts$head, parts$rest), by_row, info = name)
    expect_error(run(failing, rows), "The exact neighbour search failed", fixed = TRUE,
                 class = "quorlin_error_search", info = name)
  }
  expect_length(parallel:::children(), 0)
})

test_that("the row numbers and the distances' bits fill two matrices, the same as one", {
  skip_on_os("windows")
  n <- 2000L
  at <- rev(seq_len(n))
  answer <- function(block) matrix(c(block, block * 2L, -block), ncol = 3)
  whole <- matrix(0L, n, 3)
  whole[at, ] <- answer(seq_len(n))
  split_in_two <- function(parts) {
    expect_s3_class(parts, "quorlin_answers_parts")
    cbind(parts$head, parts$rest)
  }
  forked <- in_workers(seq_len(n), answer, workers_of(2L), "approximate", target = 0.05, first = 300L,
                       at = at, head = 2L)
  expect_identical(split_in_two(forked), whole)
  expect_identical(dim(forked$head), c(n, 2L))
  blocks <- in_blocks(n, 1L, answer, first = 300, width = 3L, at = at, head = 2L)
  expect_identical(split_in_two(blocks), whole)
  # Without `head`, one matrix, as before; without `at`, in the blocks' order.
  expect_identical(in_blocks(n, 1L, answer, first = 300, width = 3L, at = at), whole)
  expect_identical(in_blocks(n, 1L, answer, first = 300, width = 3L), answer(seq_len(n)))
})
