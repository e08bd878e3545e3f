test_that("a missing suggested package is named with how to install it", {
  expect_error(
    quorlin:::check_installed("quorlinNoSuchPackage", "to test this"),
    "The quorlinNoSuchPackage package is needed to test this. Install it with install.packages(\"quorlinNoSuchPackage\").",
    fixed = TRUE, class = "quorlin_error_package"
  )
})

test_that("every error of the R layer has the parent class and the user's call", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of()
  broken <- fit
  broken$method <- "walktrap"
  cases <- list(
    list(quote(cluster_points(letters)), "cluster_points"),
    list(quote(cluster_points(points, k = 0)), "cluster_points"),
    list(quote(cluster_points(points, k.param = 20)), "cluster_points"),
    list(quote(quorlin::cluster_points(points, method = "walktrap")), "cluster_points"),
    list(quote(jaccard_graph(1:3)), "jaccard_graph"),
    list(quote(jaccard_matrix(cells_knn, prune = 2)), "jaccard_matrix"),
    list(quote(lapply(list(1:3), jaccard_matrix)), "jaccard_matrix"),
    list(quote(lapply(list(fit), recluster, resolution = -1)), "recluster"),
    list(quote(recluster(fit$membership, 2)), "recluster"),
    list(quote(recluster(fit, 2, method = "walktrap")), "recluster"),
    list(quote(resolution_sweep(fit, c(1, 1))), "resolution_sweep"),
    list(quote(resolution_sweep(letters, 1)), "resolution_sweep"),
    list(quote(summary(broken)), "summary"),
    list(quote(print(broken)), "print"),
    list(quote(plot(fit, labels = NA)), "plot"),
    list(quote(as.data.frame(broken)), "as.data.frame"),
    list(quote(str(broken)), "str")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    info <- deparse(case[[1]])
    expect_s3_class(err, "quorlin_error")
    expect_true(inherits(err, "quorlin_error_argument"), info = info)
    head <- conditionCall(err)[[1]]
    if (is.call(head)) head <- head[[3]]
    expect_identical(head, as.name(case[[2]]), info = info)
  }
  # The routine's own errors keep their classes, with the call added.
  err <- tryCatch(jaccard_matrix(cells_knn - 1L), error = identity)
  expect_identical(class(err), c("Rcpp::index_out_of_bounds", "C++Error", "error", "condition"))
  expect_identical(conditionCall(err)[[1]], as.name("jaccard_matrix"))
})

test_that("warnings have the parent class and the user's call", {
  skip_if_not_installed("igraph")
  w <- tryCatch(cluster_points(NULL, k = 5, neighbours = cells_knn, verbose = FALSE),
                warning = identity)
  expect_s3_class(w, "quorlin_warning")
  expect_identical(conditionCall(w)[[1]], as.name("cluster_points"))
})
