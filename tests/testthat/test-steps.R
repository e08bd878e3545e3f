test_that("a long step reports its progress at most every few seconds", {
  said <- character()
  now <- 0
  report <- progress_reporter(function(...) said <<- c(said, sprintf(...)), every = 5,
                              clock = function() now)
  for (now in c(1, 4, 5, 6, 10, 16)) report(sprintf("at %g", now))
  expect_identical(said, c("  at 5", "  at 10", "  at 16"))
  # Counts of points get the share done and the time left at the pace so far.
  said <- character()
  now <- 0
  report <- progress_reporter(function(...) said <<- c(said, sprintf(...)), every = 5,
                              clock = function() now)
  for (now in c(1, 6, 12)) report(sprintf("searched %d of 120000 points", now * 1e4))
  report("index 5 of 10 points")
  now <- 2000
  report("index 8 of 10 points")
  expect_identical(said, c("  searched 60,000 of 120,000 points (50 %, about 6 s left)",
                           "  searched 120,000 of 120,000 points (100 %, about 0 s left)",
                           "  index 8 of 10 points (80 %, about 22 min left)"))
})
