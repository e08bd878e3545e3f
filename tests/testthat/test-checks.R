test_that("more threads than cores are cut to the cores, with a warning", {
  expect_identical(as_threads(2, cores = 4L), 2L)
  expect_warning(cut <- as_threads(32, cores = 4L),
                 "`threads` = 32 is more than the 4 cores this process may use; using 4.",
                 fixed = TRUE, class = "quorlin_warning_threads")
  expect_identical(cut, 4L)
})

