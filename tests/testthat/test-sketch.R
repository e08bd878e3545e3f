# Four groups far apart and a rare fifth one of 40 points.
with_rare <- function() {
  set.seed(11)
  centres <- matrix(rnorm(5 * 30, sd = 10), 5)
  label <- c(rep(1:4, each = 2000), rep(5, 40))
  x <- centres[label, ] + matrix(rnorm(length(label) * 30), length(label))
  rownames(x) <- paste0("p", seq_along(label))
  list(x = x, label = label)
}

test_that("a sketch clusters every point, names kept, with either search", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("RcppHNSW")
  d <- separated(3000)
  for (search in c("exact", "approximate")) {
    set.seed(1)
    fit <- cluster_points(d$x, k = 20, sketch = 400, search = search, threads = 2,
                          reproducible = TRUE, verbose = FALSE)
    rows <- fit$sketch$rows
    expect_identical(names(fit$membership), rownames(d$x))
    expect_equal(adjusted_rand(fit$membership, d$label), 1)
    expect_length(rows, 400)
    expect_false(is.unsorted(rows, strictly = TRUE))
    expect_identical(igraph::V(fit$graph)$name, rownames(d$x)[rows])
    expect_identical(rownames(fit$neighbours), rownames(d$x)[rows])
    expect_identical(dim(fit$sketch$nearest), c(3000L, 30L))
    expect_true(all(fit$sketch$nearest >= 1L & fit$sketch$nearest <= 400L))
    # Each sketch point's nearest sketch point is itself.
    expect_identical(fit$sketch$nearest[rows, 1], seq_len(400))
    frame <- as.data.frame(fit)
    expect_identical(which(frame$sketch), rows)
    expect_output(print(fit), "Sketch: the graph holds 400 of the 3000 points")
    expect_output(print(summary(fit)), "Sketch: the graph holds 400")
    # str() nests the sketch's parts as str() nests a list's lists.
    expect_output(str(fit), "\n $ sketch     :List of 3\n  ..$ rows   : int [1:400]", fixed = TRUE)
  }
})

test_that("a rare group keeps points in the sketch and a cluster of its own", {
  skip_if_not_installed("RANN")
  d <- with_rare()
  set.seed(1)
  fit <- cluster_points(d$x, k = 10, sketch = 1000, search = "exact", threads = 2,
                        verbose = FALSE)
  rare <- d$label == 5
  # A uniform sample of 1000 would hold 5 of its points.
  expect_gte(sum(rare[fit$sketch$rows]), 10)
  own <- unique(fit$membership[rare])
  expect_length(own, 1)
  expect_identical(sum(fit$membership == own), 40L)
})

test_that("each point takes the cluster most of its nearest sketch points hold", {
  # A plain reference: the label of most weight, the nearest of the tied.
  vote <- function(labels) {
    weight <- tapply(1 / sqrt(seq_along(labels)), labels, sum)
    tied <- as.integer(names(weight)[weight == max(weight)])
    labels[labels %in% tied][1]
  }
  set.seed(3)
  n <- 2000
  rows <- sort(sample.int(n, 100))
  nearest <- matrix(sample.int(100, n * 5, replace = TRUE), n)
  # Some points among sketch points of one cluster only.
  nearest[1:50, ] <- nearest[1:50, 1]
  nearest[rows, 1] <- seq_len(100)
  membership <- sample.int(4, 100, replace = TRUE)
  carried <- carry_clusters(membership, list(rows = rows, nearest = nearest))
  expected <- apply(matrix(membership[nearest], n), 1, vote)
  expected[rows] <- membership
  # Carried clusters are numbered by size, as all clusters are.
  expect_identical(number_by_size(expected), carried)
  # Blocks of rows, the first of points among one cluster's sketch points.
  for (block in c(50, 128)) {
    expect_identical(carry_clusters(membership, list(rows = rows, nearest = nearest), block),
                     carried)
  }
})

test_that("recluster() and resolution_sweep() carry the new clusters to every point", {
  skip_if_not_installed("RANN")
  d <- separated(3000, groups = 6)
  set.seed(1)
  fit <- cluster_points(d$x, k = 20, sketch = 300, search = "exact", threads = 2,
                        verbose = FALSE)
  set.seed(2)
  fine <- recluster(fit, 3, verbose = FALSE)
  expect_identical(fine$sketch, fit$sketch)
  expect_identical(names(fine$membership), rownames(d$x))
  set.seed(2)
  on_sketch <- cluster_graph(fit$graph, "leiden", 3, no_progress)$membership
  expect_identical(unname(fine$membership), carry_clusters(on_sketch, fit$sketch))
  sweep <- resolution_sweep(fit, c(1, 3), seed = 2, verbose = FALSE)
  expect_identical(nrow(sweep$membership), 3000L)
  expect_identical(rownames(sweep$membership), rownames(d$x))
  expect_identical(as.integer(sweep$membership$res.3), unname(fine$membership))
})

test_that("bad sketches are refused with what to do", {
  skip_if_not_installed("RANN")
  x <- as.matrix(points)
  nn <- RANN::nn2(x, k = 10)$nn.idx
  cases <- list(
    list(args = list(x, sketch = "a"), message = "`sketch` must be a whole number of at least 2"),
    list(args = list(x, sketch = 50.5), message = "`sketch` must be a whole number"),
    list(args = list(x, k = 30, sketch = 10),
         message = "`sketch` must be at least twice `k` (60) and smaller than the 300 points, not 10"),
    # A sketch of `k` points is one cluster whatever the data.
    list(args = list(x, k = 30, sketch = 30), message = "at least twice `k` (60)"),
    list(args = list(x, sketch = 300), message = "smaller than the 300 points, not 300"),
    list(args = list(neighbours = nn, sketch = 100), message = "`sketch` needs the points as `data`"),
    list(args = list(x, neighbours = nn, sketch = 100),
         message = "Give `sketch` or `neighbours`, not both")
  )
  for (case in cases) {
    expect_error(do.call(cluster_points, c(case$args, verbose = FALSE)), case$message,
                 fixed = TRUE, class = "quorlin_error_argument")
  }
})

test_that("a damaged sketch is refused", {
  skip_if_not_installed("RANN")
  set.seed(1)
  fit <- cluster_points(as.matrix(points), k = 20, sketch = 100, search = "exact",
                        verbose = FALSE)
  unsorted <- fit
  unsorted$sketch$rows <- rev(unsorted$sketch$rows)
  outside <- fit
  outside$sketch$nearest[1, 1] <- 101L
  short <- fit
  short$sketch$nearest <- short$sketch$nearest[-1, ]
  expect_error(print(unsorted), "no increasing row numbers", class = "quorlin_error")
  expect_error(print(outside), "no nearest sketch points", class = "quorlin_error")
  expect_error(recluster(short, 1), "no nearest sketch points", class = "quorlin_error")
})

test_that("Seurat objects and SingleCellExperiments take a sketch", {
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("RANN")
  obj <- seurat_object()
  set.seed(1)
  obj <- cluster_points(obj, k = 20, sketch = 100, search = "exact", verbose = FALSE)
  expect_false(anyNA(obj$quorlin_clusters))
  expect_false("RNA_jaccard" %in% SeuratObject::Graphs(obj))
  expect_length(obj@misc$quorlin$sketch$rows, 100)
  obj <- recluster(obj, c(0.5, 2), verbose = FALSE)
  expect_true(all(c("RNA_jaccard_res.0.5", "RNA_jaccard_res.2") %in% colnames(obj[[]])))
  expect_false(anyNA(obj$RNA_jaccard_res.2))

  sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts()), reducedDims = list(PCA = coordinates("PC")))
  set.seed(1)
  sce <- cluster_points(sce, k = 20, sketch = 100, search = "exact", verbose = FALSE)
  expect_length(SingleCellExperiment::colLabels(sce), 300)
  sce <- resolution_sweep(sce, c(0.5, 2), verbose = FALSE)
  expect_false(anyNA(sce$quorlin_res.2))
  expect_length(S4Vectors::metadata(sce)$quorlin$sketch$rows, 100)
})

test_that("the order the points are placed in changes none of their nearest sketch points", {
  skip_if_not_installed("RcppHNSW")
  d <- separated(2000)
  rows <- seq(1, 2000, by = 10)
  plan <- search_plan(d$x, 20L, "approximate", workers_of(1L), searched = d$x[rows, ])
  found <- search_self(plan, d$x[rows, ])
  read <- function(r) plan$transform(d$x[r, , drop = FALSE])
  place <- function(order) {
    hnsw_search$query(found$index, read, 2000L, sketch_votes, plan, order = order)$nn
  }
  forward <- place(seq_len(2000))
  expect_identical(place(rev(seq_len(2000))), forward)
  expect_identical(forward[rows, 1], seq_along(rows))
})

test_that("placed points whose query lost its way are placed again", {
  skip_if_not_installed("RcppHNSW")
  d <- with_rare()
  rare <- which(d$label == 5)
  set.seed(1)
  rows <- sketch_rows(d$x, 1000)
  # The index built on one thread, so that its answers do not depend on
  # the threads' timing; the queries run on two.
  plan <- search_plan(d$x, 10L, "approximate", workers_of(2L), searched = d$x[rows, ], reproducible = TRUE)
  found <- search_self(plan, d$x[rows, ])
  sound <- query_nearest(plan, found, d$x, sketch_votes)
  # Each answer comes with its distance to its nearest, as the search made it.
  to_nearest <- function(nn) unname(sqrt(rowSums((d$x - d$x[rows[nn[, 1]], ])^2)))
  expect_equal(sound$nearest, to_nearest(sound$nn), tolerance = 1e-6)
  said <- character()
  say <- function(...) said <<- c(said, sprintf(...))
  # The answers with place_again()'s replacing theirs, in turn.
  fixed <- function(placed, fixes) {
    for (fix in fixes) {
      placed$nn[fix$rows, ] <- fix$nn
      placed$nearest[fix$rows] <- fix$nearest
    }
    placed
  }
  expect_identical(place_again(d$x, rows, found, plan, sound, say), list())
  expect_length(said, 0)
  # A query lost in the index answers with another group's points: the
  # rare group's given the first point's answer.
  lost <- sound
  lost$nn[rare, ] <- rep(sound$nn[1, ], each = length(rare))
  lost$nearest <- to_nearest(lost$nn)
  again <- fixed(lost, place_again(d$x, rows, found, plan, lost, say))
  expect_identical(again$nn[-rare, ], sound$nn[-rare, ])
  # Each rare point's nearest are the rare group's sketch points, as before.
  own <- sum(rows %in% rare)
  expect_gte(own, 10)
  expect_identical(t(apply(again$nn[rare, seq_len(own)], 1, sort)),
                   t(apply(sound$nn[rare, seq_len(own)], 1, sort)))
  expect_equal(again$nearest, to_nearest(again$nn), tolerance = 1e-6)
  expect_match(said, "40 placed points far from the nearest sketch points found: searched again")
  # A query that reached one of the rare group's sketch points and none of
  # the others: its nearest is right and near, the rest another group's.
  reached <- sound
  reached$nn[rare, -1] <- rep(sound$nn[1, -30], each = length(rare))
  again <- fixed(reached, place_again(d$x, rows, found, plan, reached, say))
  expect_identical(again$nn[-rare, ], sound$nn[-rare, ])
  expect_identical(t(apply(again$nn[rare, seq_len(own)], 1, sort)),
                   t(apply(sound$nn[rare, seq_len(own)], 1, sort)))
  # Lost at the broadest search too: brute force, which is exact.
  exact <- exact_knn(d$x[rows, ], d$x, sketch_votes)
  lost_again <- function(which, ef) list(nn = lost$nn[which, ], nearest = lost$nearest[which])
  again <- fixed(lost, place_again(d$x, rows, found, plan, lost, say, query = lost_again))
  expect_identical(again$nn[rare, ], exact[rare, ])
  expect_identical(again$nn[-rare, ], sound$nn[-rare, ])
  expect_equal(again$nearest[rare], to_nearest(exact)[rare], tolerance = 1e-12)
})

test_that("a small far group gets the sketch points that keep it apart", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  d <- far_group()
  x <- d$x
  rows <- d$rows
  label <- d$label
  said <- character()
  set.seed(42)
  fit <- withCallingHandlers(
    cluster_points(x, k = 10, sketch = 300, search = "exact"),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  added <- fit$sketch$added
  expect_true(all(added %in% rows))
  expect_identical(sum(fit$sketch$rows %in% rows), 20L)
  expect_true(all(added %in% fit$sketch$rows))
  expect_match(said, sprintf(paste(
    "^  1 small far group held %d sketch points?, fewer than a graph keeps apart: %d more",
    "of their points added"), 20L - length(added), length(added)), all = FALSE)
  # The group is a cluster of its own, as on the full graph.
  expect_identical(unique(fit$membership[rows]), fit$membership[rows[1]])
  expect_false(fit$membership[rows[1]] %in% fit$membership[-rows])
  expect_equal(adjusted_rand(fit$membership, label), 1)
  # Placed points keep their nearest sketch points, renumbered.
  sketch <- x[fit$sketch$rows, ]
  expect_identical(fit$sketch$nearest, exact_knn(sketch, x, 30L))
  # The same seed, the same sketch; no group, nothing added.
  set.seed(42)
  expect_identical(cluster_points(x, k = 10, sketch = 300, search = "exact",
                                  verbose = FALSE)$sketch, fit$sketch)
  y <- separated(4000, groups = 4, dims = 10)$x
  set.seed(42)
  plain <- cluster_points(y, k = 10, sketch = 300, search = "exact", verbose = FALSE)
  expect_identical(plain$sketch$added, integer())
})
