# A meminfo file that says `kb` kB are available, for the length of a test.
local_meminfo <- function(lines, env = parent.frame()) {
  file <- tempfile()
  writeLines(lines, file)
  old <- memory_state$meminfo
  memory_state$meminfo <- file
  withr_defer <- function() {
    memory_state$meminfo <- old
    unlink(file)
  }
  do.call(on.exit, list(substitute(f(), list(f = withr_defer)), add = TRUE), envir = env)
}

test_that("the memory available is read from meminfo, NA where it is not there", {
  local_meminfo(c("MemTotal:       24000000 kB", "MemAvailable:   2048 kB"))
  expect_identical(memory_available(), 2048 * 1024)
  memory_state$meminfo <- file.path(tempdir(), "no-such-file")
  expect_identical(memory_available(), NA_real_)
  local_meminfo("MemTotal:       24000000 kB")
  expect_identical(memory_available(), NA_real_)
})

test_that("a graph that will not fit is refused before the search, with a sketch that fits", {
  gb <- 1024^3
  expect_error(check_memory(1e7, 30, NULL, no_progress, available = 20 * gb),
               "10,000,000 points with `k` = 30 through the full graph needs about 44.7 GB",
               fixed = TRUE, class = "quorlin_error_memory")
  expect_error(check_memory(1e7, 30, NULL, no_progress, available = 20 * gb),
               "with `sketch = 2e6` the search, the graph and the clustering run on 2,000,000 points", fixed = TRUE)
  # A sketch too large is refused as well, with a smaller one.
  expect_error(check_memory(1e7, 30, 5e6, no_progress, available = 20 * gb),
               "through a sketch of 5,000,000 needs about 24.8 GB.*`sketch = 2e6`",
               class = "quorlin_error_memory")
  expect_error(check_memory(2e4, 30, NULL, no_progress, available = 1e6),
               "Even a sketch of 1e4 points would not fit", class = "quorlin_error_memory")
  expect_silent(check_memory(1e7, 30, 2e5, no_progress, available = 20 * gb))
  expect_silent(check_memory(1e7, 30, NULL, no_progress, available = NA_real_))
  # The whole call stops before any work, with the user's call.
  skip_if_not_installed("RANN")
  local_meminfo("MemAvailable:   1000 kB")
  err <- expect_error(cluster_points(as.matrix(points), k = 30, verbose = FALSE),
                      class = "quorlin_error_memory")
  expect_identical(err$call[[1]], as.name("cluster_points"))
  expect_s3_class(err, "quorlin_error")
})

test_that("large calls say the estimate", {
  say <- reporter(TRUE)
  expect_message(check_memory(1e6, 30, NULL, say, available = 64 * 1024^3),
                 "Memory: about 4.5 GB needed beyond the data, 64.0 GB available")
  expect_message(check_memory(1e7, 30, NULL, say, available = NA_real_), "unknown")
  expect_silent(check_memory(1e5, 30, NULL, say, available = 64 * 1024^3))
})
