test_that("a long step reports its progress at most every few seconds", {
  said <- character()
  now <- 0
  report <- progress_reporter(function(...) said <<- c(said, sprintf(...)), every = 5,
                              clock = function() now)
  for (now in c(1, 4, 5, 6, 10, 16)) report(sprintf("at %g", now))
  expect_identical(said, c("  at 5", "  at 10", "  at 16"))
})

