# What every backend of the search must do, whatever its index: each one
# registered is held to it.
backends <- lapply(search_backends, function(backend) {
  list(backend = backend, package = backend$package)
})

test_that("every backend builds, searches its points and answers other points' queries", {
  d <- unname(separated(1200, groups = 4, dims = 8)$x)
  queries <- d[seq(2, 1200, by = 3), ] + 0.01
  exact <- exact_knn(d, d, 10L)
  for (name in names(backends)) {
    backend <- backends[[name]]$backend
    skip_if_not_installed(backends[[name]]$package)
    expect_named(backend, c("label", "package", "precision", "ordered", "bytes", "build",
                            "self", "query"))
    expect_true(backend$precision %in% c("single", "double"), info = name)
    # Its memory model: more for more points, and for more threads.
    bytes <- c(backend$bytes(1e4, 8, 1), backend$bytes(2e4, 8, 1), backend$bytes(2e4, 8, 2))
    expect_true(bytes[1] > 0 && bytes[2] > bytes[1] && bytes[3] > bytes[2], info = name)
    # The index built on one thread: its recall cannot change with the
    # threads' timing. The searches and queries run on two.
    plan <- search_plan(d, 10L, name, workers_of(2L), reproducible = TRUE)
    expect_identical(plan$search, name)
    found <- search_self(plan, d)
    nn <- found$nn
    expect_type(nn, "integer")
    expect_identical(dim(nn), c(1200L, 10L), info = name)
    expect_identical(nn[, 1], seq_len(1200), info = name)
    expect_true(all(nn >= 1L & nn <= 1200L), info = name)
    expect_gt(sample_recall(nn, exact), 0.95)
    expect_identical(found$search, name)
    expect_true(found$recall > 0.9 && found$recall <= 1, info = name)
    # Scaled by a power of two, the data has the same neighbours (on one
    # thread, where HNSW builds the same index every time).
    # The search's own distances, in its precision, on the points as given.
    expect_equal(found$distances, true_distances(d, nn), info = name,
                 tolerance = if (backend$precision == "single") 1e-6 else 1e-14)
    scaled <- d * 2^500
    big <- search_self(search_plan(scaled, 10L, name, workers_of(1L)), scaled)
    small <- search_self(search_plan(d, 10L, name, workers_of(1L)), d)
    expect_identical(big$nn, small$nn, info = name)
    expect_identical(big$distances, small$distances * 2^500, info = name)
    # Queries of other points against the points' own index, in bounds.
    near <- search_query(plan, found, queries, 5L)
    expect_identical(dim(near), c(nrow(queries), 5L), info = name)
    expect_true(all(near >= 1L & near <= 1200L), info = name)
    expect_gt(sample_recall(near, exact_knn(d, queries, 5L)), 0.95)
  }
})

test_that("a query of an index of copies answers with all the copies", {
  skip_if_not_installed("RANN")
  d <- unname(separated(300, dims = 4)$x)
  copied <- rbind(d, d[1:10, ])
  plan <- search_plan(copied, 5L, "exact", workers_of(1L))
  found <- search_self(plan, copied)
  expect_length(found$copies$distinct, 300)
  near <- search_query(plan, found, d[1:3, ], 4L)
  expect_identical(near[, 1:2], cbind(1:3, 301:303))
})

test_that("copies get their distances from the search of the distinct points", {
  d <- unname(separated(300, dims = 4)$x)
  # Six copies of row 1, more than k; two of row 2; and rows that differ
  # from row 3 only past single precision.
  copied <- rbind(d, d[rep(1, 5), ], d[2, ], d[3, ] + 1e-12, d[3, ] - 1e-12)
  for (name in names(backends)) {
    skip_if_not_installed(backends[[name]]$package)
    found <- search_self(search_plan(copied, 5L, name, workers_of(1L)), copied)
    expect_identical(found$nn[, 1], seq_len(nrow(copied)), info = name)
    expect_equal(found$distances, true_distances(copied, found$nn), info = name,
                 tolerance = if (name == "approximate") 1e-6 else 1e-14)
    expect_identical(found$distances[c(1, 301:305), ], matrix(0, 6, 5), info = name)
  }
})
