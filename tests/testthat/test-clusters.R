test_that("plot() draws on the data or on a given embedding", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of()
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  expect_identical(plot(fit), fit)
  plot(fit, embedding = data.frame(a = cells$y, b = cells$x), labels = FALSE, main = "mine")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  expect_error(plot(fit, embedding = matrix(0, 10, 2)), "`embedding` must have two numeric columns and one row for each of the 300 points",
               fixed = TRUE, class = "quorlin_error_argument")
  given <- cluster_points(NULL, neighbours = cells_knn, verbose = FALSE)
  expect_error(plot(given), "give `embedding`", fixed = TRUE, class = "quorlin_error_argument")
})

test_that("summary(), as.data.frame(), print() and str() give what their help says", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of(names = TRUE)
  s <- summary(fit)
  expect_s3_class(s, "summary.quorlin_clusters")
  expect_identical(s$points, 300L)
  expect_identical(s$clusters, 3L)
  expect_identical(s$edges, igraph::ecount(fit$graph))
  expect_identical(sum(s$sizes), 300L)
  expect_false(is.unsorted(rev(as.vector(s$sizes))))
  expect_output(print(s), "300 points in 3 clusters")
  # The igraph release that clustered, whose clusters another may not give.
  release <- format(utils::packageVersion("igraph"))
  expect_identical(attr(fit, "igraph"), release)
  expect_identical(attr(recluster(fit, 2), "igraph"), release)
  expect_output(print(s), sprintf("Clustered with igraph %s", release), fixed = TRUE)

  df <- as.data.frame(fit)
  expect_identical(names(df), c("point", "cluster"))
  expect_identical(df$point, sprintf("cell%03d", 1:300))
  expect_identical(df$cluster, factor(unname(fit$membership), levels = 1:3))
  expect_identical(names(as.data.frame(fit_of())), "cluster")
  expect_identical(rownames(df), as.character(1:300))
  # summary() says at least what print() says.
  printed <- capture.output(print(fit))
  summarised <- capture.output(print(s))
  expect_true(printed[2] %in% summarised)
  expect_true(printed[3] %in% summarised)
  expect_true(printed[4] %in% summarised)

  out <- capture.output(str(fit))
  expect_match(grep("^ \\$ graph", out, value = TRUE),
               "igraph, undirected, 300 vertices, [0-9]+ weighted edges")
  expect_lt(length(out), 25)

  many <- fit_of(resolution = 50)
  expect_gt(max(many$membership), 20)
  printed <- capture.output(print(many))
  expect_length(printed, 4)
  expect_match(printed[3], "Recall of the neighbour search: 1 (all exact neighbours found)", fixed = TRUE)
  expect_match(printed[4], sprintf("largest 10 of %d", max(many$membership)))
})

test_that("damaged results are refused by every method", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of()
  damage <- list(
    list(part = "graph", value = NULL, message = "its `graph` is NULL, not an igraph graph"),
    list(part = "graph", value = as.matrix(cells_knn), message = "its `graph` is an integer matrix, not an igraph graph"),
    list(part = "graph", value = igraph::make_ring(5), message = "its graph has 5 vertices for 300 points"),
    list(part = "coordinates", value = matrix(0, 5, 2), message = "its `coordinates` have 5 rows for 300 points"),
    list(part = "membership", value = as.double(fit$membership), message = "its `membership` is no vector of cluster numbers"),
    list(part = "method", value = "walktrap", message = "its `method` is neither"),
    list(part = "modularity", value = NULL, message = "its `modularity` is no number")
  )
  calls <- list(function(f) recluster(f, 2, verbose = FALSE), summary, print, plot,
                as.data.frame, str, function(f) resolution_sweep(f, 1, verbose = FALSE))
  for (case in damage) {
    broken <- fit
    broken[case$part] <- list(case$value)
    for (call in calls) {
      err <- expect_error(call(broken), case$message, fixed = TRUE,
                          class = "quorlin_error_argument")
      expect_match(conditionMessage(err), "^`(fit|x|object)` is damaged: ")
    }
  }
})

test_that("what cannot be drawn or printed is refused without warnings", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of()
  empty <- cluster_points(NULL, neighbours = matrix(integer(), 0, 1), verbose = FALSE)
  expect_length(empty$membership, 0)
  expect_error(plot(empty), "`x` has no points to plot.", fixed = TRUE,
               class = "quorlin_error_argument")
  expect_output(print(empty), "0 points in 0 clusters")
  expect_output(print(summary(empty)), "0 points in 0 clusters")
  expect_error(plot(fit, embedding = as.matrix(points) * 1e-310),
               "`embedding` spans less than 1e-300 in its first two columns", fixed = TRUE,
               class = "quorlin_error_argument")
  expect_error(plot(fit, embedding = matrix(NA_real_, 300, 2)),
               "`embedding` has 600 values that are NA, NaN or infinite", fixed = TRUE,
               class = "quorlin_error_argument")
})

test_that("a result whose graph is not the weighted graph of its neighbours is refused", {
  skip_if_not_installed("igraph")
  skip_if_not_installed("RANN")
  fit <- fit_of()
  other <- cluster_points(points[300:1, ], k = 30, verbose = FALSE)
  weight <- igraph::E(fit$graph)$weight
  damage <- list(
    list(graph = igraph::set_edge_attr(fit$graph, "weight", 1, NaN), message = "its graph's edges do not all have a weight in (0, 1]"),
    list(graph = igraph::set_edge_attr(fit$graph, "weight", 1, -0.5), message = "its graph's edges do not all have a weight in (0, 1]"),
    list(graph = igraph::delete_edge_attr(fit$graph, "weight"), message = "its graph's edges do not all have a weight in (0, 1]"),
    # Made directed without as.directed(), which igraph 2 deprecates.
    list(graph = igraph::graph_from_edgelist(igraph::as_edgelist(fit$graph, names = FALSE)),
         message = "its graph is directed"),
    list(graph = other$graph, message = "its graph is not the graph of its neighbours"),
    list(graph = igraph::set_edge_attr(fit$graph, "weight", value = rev(weight)), message = "its graph is not the graph of its neighbours")
  )
  for (case in damage) {
    broken <- fit
    broken$graph <- case$graph
    for (call in list(function(f) recluster(f, 2, verbose = FALSE), summary, print)) {
      expect_error(call(broken), case$message, fixed = TRUE, class = "quorlin_error_argument")
    }
  }
  expect_identical(validate_clusters(fit, "fit"), fit)
  expect_identical(validate_clusters(other, "fit"), other)
})
