fit_of <- function(resolution = 0.5, names = FALSE) {
  points <- as.matrix(cells[, c("x", "y")])
  if (names) rownames(points) <- sprintf("cell%03d", seq_len(nrow(points)))
  set.seed(1)
  cluster_points(points, k = 30, resolution = resolution, verbose = FALSE)
}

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

  df <- as.data.frame(fit)
  expect_identical(names(df), c("point", "cluster"))
  expect_identical(df$point, sprintf("cell%03d", 1:300))
  expect_identical(df$cluster, factor(unname(fit$membership), levels = 1:3))
  expect_identical(names(as.data.frame(fit_of())), "cluster")

  out <- capture.output(str(fit))
  expect_match(grep("^ \\$ graph", out, value = TRUE),
               "igraph, undirected, 300 vertices, [0-9]+ weighted edges")
  expect_lt(length(out), 25)

  many <- fit_of(resolution = 50)
  expect_gt(max(many$membership), 20)
  printed <- capture.output(print(many))
  expect_length(printed, 3)
  expect_match(printed[3], sprintf("largest 10 of %d", max(many$membership)))
})
