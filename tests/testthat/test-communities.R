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

test_that("recluster() takes a seed, keeps the fit's verbosity and points to its own help", {
  skip_if_not_installed("RANN")
  set.seed(1)
  quiet <- cluster_points(points, k = 20, verbose = FALSE)
  expect_silent(recluster(quiet, 2))
  expect_silent(resolution_sweep(quiet, c(1, 2)))
  expect_message(recluster(quiet, 2, verbose = TRUE), "Clustering: leiden, resolution 2")
  set.seed(1)
  loud <- suppressMessages(cluster_points(points, k = 20))
  expect_message(recluster(loud, 2), "Clustering: leiden, resolution 2")
  expect_identical(recluster(quiet, 2, seed = 5)$membership,
                   {
                     set.seed(5)
                     recluster(quiet, 2)$membership
                   })
  expect_error(recluster(quiet, 2, random.seed = 1),
               "`random.seed` is `seed` here; see ?recluster for the arguments.", fixed = TRUE,
               class = "quorlin_error_argument")
})

test_that("singletons join the cluster they are most connected to, where asked", {
  # Two triangles and a point tied to the first by weak edges, to the
  # second by one strong edge: over the clusters' sizes the second wins.
  graph <- igraph::graph_from_edgelist(rbind(c(1, 2), c(2, 3), c(1, 3), c(4, 5), c(5, 6),
                                             c(4, 6), c(7, 1), c(7, 2), c(7, 4), c(8, 8)),
                                       directed = FALSE)
  graph <- igraph::delete_edges(graph, 10)
  graph <- igraph::add_vertices(graph, 1)
  igraph::E(graph)$weight <- c(1, 1, 1, 1, 1, 1, 0.2, 0.2, 0.5)
  membership <- c(1L, 1L, 1L, 2L, 2L, 2L, 3L, 4L, 5L)
  grouped <- merge_singletons(graph, membership, igraph::E(graph)$weight)
  # 7: 0.4 / 3 into cluster 1, 0.5 / 3 into cluster 2; 8 and 9 have no edge.
  expect_identical(grouped, c(1L, 1L, 1L, 2L, 2L, 2L, 2L, 4L, 5L))
  expect_identical(merge_singletons(graph, c(1L, 1L, 1L, 2L, 2L, 2L, 1L, 1L, 1L),
                                    igraph::E(graph)$weight), c(1L, 1L, 1L, 2L, 2L, 2L, 1L, 1L, 1L))
  # In a clustering at a high resolution, which leaves singletons.
  skip_if_not_installed("RANN")
  set.seed(1)
  x <- rbind(matrix(rnorm(400 * 2), 400), c(6, 6), c(-6, 6))
  kept <- cluster_points(x, k = 10, resolution = 30, verbose = FALSE)
  set.seed(1)
  merged <- cluster_points(x, k = 10, resolution = 30, group_singletons = TRUE, verbose = FALSE)
  singletons <- function(membership) sum(tabulate(membership) == 1)
  expect_gt(singletons(kept$membership), 0)
  expect_identical(singletons(merged$membership), 0L)
  expect_true(attr(merged, "group_singletons"))
  expect_identical(singletons(recluster(merged, 30, seed = 1)$membership), 0L)
  expect_gt(singletons(recluster(merged, 30, seed = 1, group_singletons = FALSE)$membership), 0)
})

test_that("a sweep's stability tells real clusters from splits the resolution forces", {
  skip_if_not_installed("RANN")
  set.seed(3)
  x <- rbind(matrix(rnorm(500 * 5), 500), matrix(rnorm(500 * 5, 20), 500))
  fit <- cluster_points(x, k = 15, verbose = FALSE)
  sweep <- resolution_sweep(fit, c(0.1, 1), seed = 1, verbose = FALSE)
  summary <- sweep$summary
  expect_identical(summary$clusters[1], 2L)
  expect_gt(summary$stability[1], 0.99)
  # Two groups cut into a dozen pieces: cut elsewhere at every run.
  expect_gt(summary$clusters[2], 5L)
  expect_lt(summary$stability[2], 0.8)
  expect_length(sweep$stability$res.1, summary$clusters[2])
  expect_equal(weighted.mean(sweep$stability$res.1, tabulate(as.integer(sweep$membership$res.1))),
               summary$stability[2])
  # The same seed, the same sweep, on any number of threads; none
  # measured where not asked.
  expect_identical(resolution_sweep(fit, c(0.1, 1), seed = 1, verbose = FALSE), sweep)
  expect_identical(resolution_sweep(fit, c(0.1, 1), seed = 1, threads = 2, verbose = FALSE),
                   sweep)
  plain <- resolution_sweep(fit, c(0.1, 1), seed = 1, stability = FALSE, verbose = FALSE)
  expect_identical(plain$summary$stability, c(NA_real_, NA_real_))
  expect_null(plain$stability)
  expect_identical(plain$membership, sweep$membership)
  # A plot of clusters and stability by resolution; one without stability.
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_identical(plot(sweep), sweep)
  expect_identical(plot(plain), plain)
  grDevices::dev.off()
  unlink(file)
})

test_that("a sweep's stability falls where a resolution merges groups that part nearby", {
  skip_if_not_installed("RANN")
  # Two pairs of groups: a pair's groups touch, the pairs lie far apart.
  set.seed(3)
  centres <- rbind(c(0, 0), c(5, 0), c(40, 0), c(45, 0))
  x <- do.call(rbind, lapply(1:4, function(g) {
    matrix(rnorm(250 * 5), 250) + matrix(c(centres[g, ], 0, 0, 0), 250, 5, byrow = TRUE)
  }))
  fit <- cluster_points(x, k = 15, verbose = FALSE)
  summary <- resolution_sweep(fit, c(0.02, 0.1), seed = 1, verbose = FALSE)$summary
  expect_identical(summary$clusters, c(2L, 4L))
  # The pairs come back whole at every start, but not at a little more
  # resolution; the four groups at either.
  expect_lt(summary$stability[1], 0.9)
  expect_gt(summary$stability[2], 0.99)
})

test_that("a resolution's clusters and score do not depend on what else is swept, nor where", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  fit <- matrix_fit(1)
  row_of <- function(sweep, r) {
    at <- match(r, sweep$summary$resolution)
    list(sweep$membership[[at]], unlist(sweep$summary[at, -1]), sweep$stability[[at]])
  }
  runs <- list(
    alone = function(seed) resolution_sweep(fit, 2, seed = seed, verbose = FALSE),
    among = function(seed) resolution_sweep(fit, c(0.5, 4, 2, 1), seed = seed, verbose = FALSE),
    threads = function(seed) resolution_sweep(fit, c(2, 0.5), seed = seed, threads = 2,
                                              verbose = FALSE))
  for (seed in list(11, NULL)) {
    after <- list()
    rows <- lapply(names(runs), function(run) {
      set.seed(3)
      sweep <- runs[[run]](seed)
      after[[run]] <<- runif(1)
      row_of(sweep, 2)
    })
    for (row in rows[-1]) expect_identical(row, rows[[1]])
    # R's random numbers go on alike on every path: as before the call
    # with a seed, further on without.
    expect_identical(length(unique(unlist(after))), 1L)
    set.seed(3)
    expect_identical(after$alone == runif(1), !is.null(seed))
  }
  # Without a seed, one draw seeds the call: the next call differs.
  set.seed(3)
  first <- resolution_sweep(fit, c(1, 2), verbose = FALSE)
  second <- resolution_sweep(fit, c(1, 2), verbose = FALSE)
  expect_false(identical(first$stability, second$stability))
})

test_that("a sweep where every resolution gives one cluster scores 1", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  set.seed(1)
  fit <- cluster_points(matrix(rnorm(3000), ncol = 3), k = 30, resolution = 0.05,
                        verbose = FALSE)
  sweep <- resolution_sweep(fit, c(0.01, 0.05), seed = 1, verbose = FALSE)
  expect_identical(sweep$summary$clusters, c(1L, 1L))
  expect_identical(sweep$summary$stability, c(1, 1))
  expect_identical(sweep$stability$res.0.01, c(`1` = 1))
})

test_that("a sweep becomes a data frame of its points, and plots in resolution order", {
  skip_if_not_installed("RANN")
  skip_if_not_installed("igraph")
  sweep <- resolution_sweep(matrix_fit(1), c(2, 0.5, 1), seed = 2, verbose = FALSE)
  frame <- as.data.frame(sweep)
  expect_identical(names(frame), c("point", "res.2", "res.0.5", "res.1"))
  expect_identical(frame$point, cell_names)
  expect_identical(frame$res.2, unname(sweep$membership$res.2))
  unnamed <- resolution_sweep(fit_of(), c(0.5, 1), seed = 2, verbose = FALSE)
  expect_identical(names(as.data.frame(unnamed)), c("res.0.5", "res.1"))
  # Each resolution named on the axis, left to right.
  drawn <- new.env()
  drawn$at <- list()
  trace("axis", bquote(if (side == 1) assign("at", c(.(drawn)$at, list(at)), envir = .(drawn))),
        print = FALSE, where = asNamespace("graphics"))
  on.exit(untrace("axis", where = asNamespace("graphics")))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  plot(sweep)
  grDevices::dev.off()
  unlink(file)
  expect_identical(Filter(Negate(is.null), drawn$at), list(c(0.5, 1, 2), c(0.5, 1, 2)))
})

test_that("singletons linked only to singletons join too, and only points without edges stay", {
  skip_if_not_installed("igraph")
  # A triangle; 4 linked to it; 5 linked only to 4; 6 and 7 linked only to
  # each other; 8 without edges.
  graph <- igraph::make_graph(c(1, 2, 2, 3, 1, 3, 4, 1, 5, 4, 6, 7), n = 8, directed = FALSE)
  weight <- c(1, 1, 1, 0.5, 0.5, 0.5)
  graph <- igraph::set_edge_attr(graph, "weight", value = weight)
  grouped <- merge_singletons(graph, c(1L, 1L, 1L, 2L, 3L, 4L, 5L, 6L), weight)
  expect_identical(grouped[1:5], rep(1L, 5))
  expect_identical(grouped[6], grouped[7])
  expect_false(grouped[6] %in% grouped[c(1, 8)])
  expect_identical(sum(grouped == grouped[8]), 1L)
  # At a resolution that leaves most points alone.
  skip_if_not_installed("RANN")
  set.seed(2)
  fit <- cluster_points(matrix(rnorm(600 * 2), 600), k = 10, resolution = 300,
                        verbose = FALSE)
  alone <- function(m) sum(tabulate(m) == 1)
  expect_gt(alone(fit$membership), 100)
  merged <- recluster(fit, 300, seed = 1, group_singletons = TRUE)$membership
  expect_identical(alone(merged), fit$isolated)
})
