test_that("reclustering at another resolution equals a fresh call with the same seed", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  set.seed(3)
  coarse <- cluster_points(points, k = 15, resolution = 0.5, verbose = FALSE)
  for (method in c("leiden", "louvain")) {
    set.seed(4)
    again <- recluster(coarse, resolution = 2, method = method, verbose = FALSE)
    set.seed(4)
    fresh <- cluster_points(points, k = 15, resolution = 2, method = method,
                            verbose = FALSE)
    for (part in c("membership", "modularity", "method", "resolution", "neighbours")) {
      expect_identical(again[[part]], fresh[[part]])
    }
    expect_identical(igraph::as_edgelist(again$graph), igraph::as_edgelist(fresh$graph))
  }
  expect_gt(max(again$membership), max(coarse$membership))
  expect_error(recluster(coarse$membership, 1), "`fit` must be a result of cluster_points()",
               fixed = TRUE, class = "quorlin_error_argument")
  expect_error(recluster(coarse, 0), "`resolution` must be a positive number",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("a sweep of resolutions equals reclustering at each with the seed", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- matrix_fit(1)
  sweep <- resolution_sweep(fit, c(0.5, 2), seed = 7, verbose = FALSE)
  expect_s3_class(sweep, "quorlin_sweep")
  expect_identical(names(sweep$membership), c("res.0.5", "res.2"))
  expect_identical(rownames(sweep$membership), cell_names)
  for (r in c(0.5, 2)) {
    set.seed(7)
    one <- recluster(fit, r, verbose = FALSE)
    column <- sweep$membership[[paste0("res.", r)]]
    expect_identical(column, factor(unname(one$membership)))
    expect_identical(sweep$summary[sweep$summary$resolution == r, "clusters"],
                     max(one$membership))
    expect_identical(sweep$summary[sweep$summary$resolution == r, "modularity"],
                     one$modularity)
  }
  expect_output(print(sweep), "300 points at 2 resolutions")
  expect_error(resolution_sweep(fit, c(0.5, -1)), "`resolution` must be one or more positive numbers",
               class = "quorlin_error_argument")
  expect_error(recluster(fit, c(0.5, 1)), "for several resolutions use resolution_sweep()",
               fixed = TRUE, class = "quorlin_error_argument")
})

test_that("clusters are numbered by size, ties in order of first appearance", {
  expect_identical(number_by_size(c(3L, 1L, 3L, 2L, 2L, 3L, 4L)), c(1L, 3L, 1L, 2L, 2L, 1L, 4L))
  expect_identical(number_by_size(c(2L, 1L)), c(1L, 2L))
  expect_identical(number_by_size(integer()), integer())
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  sizes <- tabulate(matrix_fit(2)$membership)
  expect_false(is.unsorted(rev(sizes)))
})
