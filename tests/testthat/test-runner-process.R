# Blocks on R's own thread, where RcppHNSW runs its own threads.

test_that("blocks on R's own thread are whole multiples of the threads and cover each row once", {
  sizes <- integer()
  seen <- integer()
  found <- in_blocks(10007L, 3L, function(rows) {
    sizes <<- c(sizes, length(rows))
    seen <<- c(seen, rows)
    cbind(rows, rows * 2L)
  }, first = 1000, target = 1e-9, width = 2L)
  expect_identical(seen, seq_len(10007L))
  expect_identical(found, cbind(seq_len(10007L), seq_len(10007L) * 2L), ignore_attr = TRUE)
  # RcppHNSW splits a block into one run a thread only where they divide it.
  expect_true(all(sizes[-length(sizes)] %% 3L == 0L))
  expect_gt(length(sizes), 1)
})
