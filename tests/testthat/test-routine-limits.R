# The edge table has one row per cell, and an R matrix has at most 2^31 - 1
# rows, so a larger input must be refused up front rather than overflow.
test_that("more cells than an edge table can hold are refused before allocating", {
  # A 16 GiB input: only where asked for, as CI does.
  skip_if_not(identical(Sys.getenv("QUORLIN_TEST_HUGE"), "true"),
              "set QUORLIN_TEST_HUGE=true to run it")
  meminfo <- tryCatch(readLines("/proc/meminfo"), error = function(e) character())
  available <- as.numeric(sub("\\D*(\\d+).*", "\\1",
                              grep("^MemAvailable:", meminfo, value = TRUE)))
  skip_if(length(available) == 0 || available < 18 * 2^20,
          "needs 18 GiB of free memory for a 16 GiB input")

  nn <- matrix(1, 2^30, 2)
  before <- gc(reset = TRUE)
  expect_cpp_error(
    find_jaccard_coefficients(nn), "std::length_error",
    paste("Too many cells: 2147483648 edges (rows x columns of the neighbour",
          "matrix), but an edge table holds at most 2147483647 rows.")
  )
  # Nothing near the 48 GiB of a table was asked of R.
  expect_lt(gc()[2, 6] - before[2, 2], 100)
  rm(nn)
  invisible(gc())
})
