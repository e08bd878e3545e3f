# Plain-R model of the edge table, written from the definition and sharing
# no code with the package: one intersect() and one union() per cell.
# Returns the table, or the error message the first invalid cell must raise.
reference_edges <- function(neighbours) {
  x <- matrix(as.double(neighbours), nrow(neighbours), ncol(neighbours))
  n <- nrow(x)
  m <- ncol(x)
  out <- matrix(0, n * m, 3)
  r <- 0
  for (i in seq_len(n)) {
    for (j in seq_len(m)) {
      k <- reference_index(x[i, j])
      if (k < 0 || k >= n) return(out_of_bounds_message(k, n))
      r <- r + 1
      a <- x[i, ]
      b <- x[k + 1, ]
      out[r, ] <- c(i, k + 1, length(intersect(a, b)) / length(union(a, b)))
    }
  }
  out
}

# 0-based row a value names; -2^31 where trunc(v - 1) is no 32-bit integer.
reference_index <- function(v) {
  t <- v - 1
  if (is.na(t) || t <= -2^31 - 1 || t >= 2^31) return(-2^31)
  trunc(t)
}

out_of_bounds_message <- function(index, n) {
  sprintf("Row index is out of bounds: [index=%.0f; row extent=%d].", index, n)
}

# The exact message and the full class vector of a translated C++ error.
expect_cpp_error <- function(object, class, message) {
  err <- expect_error(object, class = class)
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c(class, "C++Error", "error", "condition"))
  invisible(err)
}

expect_out_of_bounds <- function(object, index, n) {
  expect_cpp_error(object, "Rcpp::index_out_of_bounds",
                   out_of_bounds_message(index, n))
}

# A random neighbour matrix: row numbers with repeats and self references,
# and, when asked, values that are not whole (2.5 names row 2).
random_neighbours <- function(n, m, fractions = FALSE) {
  x <- matrix(sample.int(n, n * m, replace = TRUE), n, m)
  self <- matrix(runif(n * m) < 0.15, n, m)
  x[self] <- row(x)[self]
  if (fractions) {
    part <- matrix(runif(n * m) < 0.3, n, m)
    x[part] <- x[part] - sample(c(0.5, 0.25, 0.75), sum(part), replace = TRUE)
  }
  x
}

# Points on a ring, each row listing the m nearest by position (itself
# among them), rows in random order as after a neighbour search.
ring_neighbours <- function(n, m) {
  point <- sample.int(n)
  row_of_point <- order(point)
  offset <- seq_len(m) - m %/% 2 - 1
  matrix(row_of_point[(outer(point - 1, offset, "+") %% n) + 1], n)
}

# Rows in groups of `size` that list only members of their own group.
group_neighbours <- function(n, m, size) {
  group <- sample(rep(seq_len(ceiling(n / size)), each = size)[seq_len(n)])
  members <- split(seq_len(n), group)
  t(vapply(seq_len(n), function(i) {
    own <- members[[as.character(group[i])]]
    own[sample.int(length(own), m, replace = TRUE)]
  }, numeric(m)))
}

# Repeats of another cell of the same row in a share of the cells.
with_repeats <- function(x, share = 0.2) {
  cells <- which(matrix(runif(length(x)) < share, nrow(x)))
  x[cells] <- x[cbind(row(x)[cells], sample.int(ncol(x), length(cells), replace = TRUE))]
  x
}

# Plain-R model of the undirected graph: every pair {i, k}, i != k, that a
# row lists, once, weighted from the reference table, above `prune`; sorted.
reference_pairs <- function(neighbours, prune = 0) {
  edges <- reference_edges(neighbours)
  pairs <- data.frame(from = pmin(edges[, 1], edges[, 2]),
                      to = pmax(edges[, 1], edges[, 2]), weight = edges[, 3])
  pairs <- unique(pairs[pairs$from != pairs$to & pairs$weight > prune, ])
  stopifnot(!anyDuplicated(pairs[, 1:2]))
  pairs <- pairs[order(pairs$from, pairs$to), ]
  rownames(pairs) <- NULL
  pairs
}

# Adjusted Rand index of two labellings.
adjusted_rand <- function(a, b) {
  pairs <- function(x) sum(choose(x, 2))
  cells <- table(a, b)
  both <- pairs(cells)
  rows <- pairs(rowSums(cells))
  cols <- pairs(colSums(cells))
  expected <- rows * cols / choose(length(a), 2)
  (both - expected) / ((rows + cols) / 2 - expected)
}

# The search of the points among themselves, as cluster_points() runs it:
# the plan, then the self-search; its neighbour matrix.
self_search <- function(x, k, search, threads = 1L, progress = no_progress, recall = 0.95,
                        reproducible = FALSE) {
  plan <- search_plan(x, k, search, workers_of(threads), recall, reproducible = reproducible)
  search_self(plan, x, progress)$nn
}

# The approximate backend's own search of `x`: its neighbours, the recall
# it measured, the ef that met it and the sample's size.
approximate_self <- function(x, k, threads = 1L, progress = no_progress, order = NULL,
                             recall = 0.95) {
  plan <- search_plan(x, k, "approximate", workers_of(threads), recall)
  index <- hnsw_search$build(x, plan, progress)
  hnsw_search$self(index, k, plan, progress, order = order)
}

# The share of each row of `exact` that the same row of `found` holds.
point_recall <- function(found, exact) {
  n <- max(found, exact)
  key <- function(x) (row(x) - 1) * (n + 1) + x
  rowSums(matrix(key(found) %in% key(exact), nrow(found))) / ncol(exact)
}
sample_recall <- function(found, exact) mean(point_recall(found, exact))

# BiocParallel back-ends: SnowParam workers share no memory with the test;
# they load the installed package, and read what a search saved for them
# from a file.
snow <- function() BiocParallel::SnowParam(2)

# Files the searches leave in the session's temporary directory.
pool_files <- function() list.files(tempdir(), pattern = "^quorlin-")

# A remote form that runs `run` on each block of row numbers.
remote_of <- function(run) list(run = run, read = identity, context = NULL)
