# The runners' blocks: their size from the time the last one took, and why
# a worker's block failed.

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

test_that("a worker's failure says whether it ran out of memory", {
  cases <- list(
    list(text = "std::bad_alloc", says = "ran out of memory: std::bad_alloc"),
    list(text = "cannot allocate vector of size 4.2 Gb",
         says = "ran out of memory: cannot allocate vector of size 4.2 Gb"),
    list(text = "no such column", says = "failed: no such column")
  )
  for (case in cases) expect_identical(worker_failure(case$text), case$says)
})
