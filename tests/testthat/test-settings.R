test_that("the shared settings have the defaults the entry points document", {
  shared <- formals(clustering_settings)
  names <- c("k", "resolution", "method", "prune", "search", "threads", "verbose", "recall",
             "sketch", "reproducible", "group_singletons", "BPPARAM")
  expect_identical(formals(cluster_points.default)[names], shared[names])
  expect_identical(formals(cluster_matrix)[names], shared[names])
  for (method in list(cluster_points.Seurat, cluster_points.SingleCellExperiment)) {
    expect_identical(formals(method)[c("k", "resolution", "verbose")],
                     shared[c("k", "resolution", "verbose")])
  }
  objects <- c("method", "prune", "search", "threads", "recall", "sketch", "reproducible",
               "group_singletons", "BPPARAM")
  expect_identical(formals(object_settings)[objects], shared[objects])
  settings <- clustering_settings()
  expect_identical(settings, list(k = 30L, resolution = 1, method = "leiden", prune = 0,
                                  search = "auto", workers = workers_of(1L), verbose = TRUE,
                                  recall = 0.95, sketch = NULL, reproducible = FALSE,
                                  group_singletons = FALSE))
})

test_that("arguments named as other packages name them get this package's name", {
  cases <- c(k.param = "k", graph.name = "graph_name", random.seed = "seed",
             algorithm = "method", use.dimred = "use_dimred", BNPARAM = "search")
  for (name in names(cases)) {
    args <- list(points)
    args[[name]] <- 1
    expect_error(do.call(cluster_points, args),
                 sprintf("Unknown argument `%s`; `%s` is `%s` here; see ?cluster_points",
                         name, name, cases[[name]]),
                 fixed = TRUE, class = "quorlin_error_argument")
  }
})
