# The sweep's stability: each cluster's agreement with other runs.

test_that("each cluster's best match is its Jaccard index with the other clustering", {
  a <- c(1L, 1L, 1L, 2L, 2L, 3L)
  b <- c(2L, 2L, 1L, 1L, 1L, 3L)
  # Cluster 1: {1,2,3} against b's 2 = {1,2}: 2 / 3; cluster 2: {4,5}
  # against b's 1 = {3,4,5}: 2 / 3; cluster 3 alike: 1; cluster 4 absent.
  expect_equal(best_jaccard(a, b, 4L), c(2 / 3, 2 / 3, 1, NA))
})
