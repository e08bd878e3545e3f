test_that("more threads than cores are cut to the cores, with a warning", {
  expect_identical(as_threads(2, cores = 4L), 2L)
  expect_warning(cut <- as_threads(32, cores = 4L),
                 "`threads` = 32 is more than the 4 cores this process may use; using 4.",
                 fixed = TRUE, class = "quorlin_warning_threads")
  expect_identical(cut, 4L)
})


test_that("resolutions that R writes alike are refused, and messages end cleanly", {
  expect_error(check_resolution(c(0.3, 0.1 + 0.2), several = TRUE),
               "`resolution` holds 0.29999999999999999 and 0.30000000000000004, which differ by less than R writes",
               fixed = TRUE, class = "quorlin_error_argument")
  expect_identical(describe(factor("a")), "a factor")
  expect_identical(describe(factor("a"), "column"), "a factor column")
  expect_error(cluster_points(points, k = factor(3)), "`k` must be a whole number of at least 1 and at most 2147483647, not a factor.",
               fixed = TRUE, class = "quorlin_error_argument")
})
