test_that("a long step reports its progress at most every few seconds", {
  said <- character()
  now <- 0
  report <- progress_reporter(function(...) said <<- c(said, sprintf(...)), every = 5,
                              clock = function() now)
  for (now in c(1, 4, 5, 6, 10, 16)) report(sprintf("at %g", now))
  expect_identical(said, c("  at 5", "  at 10", "  at 16"))
})


test_that("blocks grow at most fourfold, toward the time a block should take", {
  cases <- list(
    list(size = 10, elapsed = 0.01, items = 10, target = 2, least = 1, expect = 40L),
    list(size = 1000, elapsed = 8, items = 1000, target = 2, least = 1, expect = 250L),
    list(size = 1000, elapsed = 80, items = 1000, target = 2, least = 100, expect = 100L),
    list(size = 5, elapsed = 0, items = 5, target = 2, least = 1, expect = 20L)
  )
  for (case in cases) {
    expect_identical(next_block(case$size, case$elapsed, case$items, case$target, case$least),
                     case$expect)
  }
})
