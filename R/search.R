# Nearest-neighbour search for cluster_points(). Every backend
# (search-exact.R, search-hnsw.R) takes points and k and gives the k nearest
# of every point as an n x k matrix of 1-based row numbers; around them this
# file chooses the backend, brings the data to a size their arithmetic
# handles, sets copies aside, and puts every point first in its own row. A
# search that fails ends the call with an error of class
# `quorlin_error_search`, never with part of the points.

# Below this many points the exact search is always quick.
exact_below <- 5000
# The kd-tree is kept where its queries cost less than this many seconds
# each, about what the approximate search costs per point at its cheapest.
exact_cost_per_query <- 100e-6

# The approximate search hands measured() the recall it met on its sample,
# the ef that met it and the sample's size.
search_neighbours <- function(data, k, search, threads, progress = function(what) NULL,
                              recall = 0.95, measured = function(...) NULL, call = NULL) {
  n <- nrow(data)
  points <- search_transform(data, search, call)(data)
  backend <- switch(search,
    exact = function(x, k) exact_neighbours(x, k, threads, progress, call),
    approximate = function(x, k) {
      hnsw_neighbours(x, k, threads, progress, recall = recall, measured = measured,
                      call = call)
    }
  )
  nn <- with_self(distinct_neighbours(points, k, backend, single = search == "approximate"))
  # Both searches give integers already; converting them would copy.
  if (!is.integer(nn)) storage.mode(nn) <- "integer"
  if (!identical(dim(nn), c(n, k)) || anyNA(nn) || min(nn) < 1L || max(nn) > n) {
    abort(sprintf(paste(
      "The %s neighbour search gave row numbers outside 1 to %d for data that",
      "it should have handled; please report this with the data's dimensions."),
      search, n), "quorlin_error_search", call)
  }
  dimnames(nn) <- if (!is.null(rownames(data))) list(rownames(data), NULL)
  nn
}

# The search that "auto" picks: the kd-tree where it is fast (few points,
# or few effective dimensions, which timing some queries shows), HNSW
# otherwise. The queries are evenly spaced, so no random numbers are drawn.
choose_search <- function(data, k, time = query_time, call = NULL) {
  n <- nrow(data)
  if (n < exact_below || !requireNamespace("RcppHNSW", quietly = TRUE)) return("exact")
  if (!requireNamespace("RANN", quietly = TRUE)) return("approximate")
  queries <- 200
  # The kd-tree is timed on the data it would search.
  data <- search_transform(data, "exact", call)(data)
  all <- time(data, k, queries)
  if (all < queries * exact_cost_per_query) return("exact")
  # Each call builds the tree too, which is nearly all of one query's time.
  cost <- (all - time(data, k, 1)) / (queries - 1)
  if (cost < exact_cost_per_query) "exact" else "approximate"
}

query_time <- function(data, k, queries) {
  rows <- evenly(nrow(data), queries)
  start <- proc.time()[["elapsed"]]
  RANN::nn2(data, data[rows, , drop = FALSE], k = k)
  proc.time()[["elapsed"]] - start
}

evenly <- function(n, count) unique(round(seq(1, n, length.out = min(n, count))))

# Neighbours do not change when all coordinates are multiplied by a power
# of two, which floating point does exactly, nor when a constant is taken
# off a column. A search squares differences, which overflow or vanish far
# from 1, so the data is scaled to bring the bulk of its spread (the middle
# of the columns' spreads over an evenly spaced sample) near 1; HNSW works
# in single precision, so there each column's middle is taken off too where
# it is large against the spread. Returns the function that does it.
# Values so far from the bulk that no scale serves both are refused, with
# the column and the values named: no search in that precision could find
# their neighbours.
search_transform <- function(data, search, call = NULL) {
  single <- search == "approximate"
  limit <- if (single) 2^40 else 2^400
  # Column by column: apply() would copy the whole matrix first.
  ranges <- vapply(seq_len(ncol(data)), function(j) range(data[, j]), numeric(2))
  centre <- 0
  if (single) {
    middle <- colMeans(ranges)
    if (max(abs(middle)) > 2^12 * max(ranges[2, ] - ranges[1, ]) / 2) {
      centre <- middle
      ranges <- ranges - rep(middle, each = 2)
    }
  }
  bulk <- bulk_spread(data, centre)
  power <- if (bulk == 0 || (bulk <= 2^20 && bulk >= 2^-20)) 0 else -floor(log2(bulk))
  reach <- log2(apply(abs(ranges), 2, max)) + power
  if (max(reach) > log2(limit)) {
    column <- which.max(reach)
    abort(sprintf(paste(
      "`data` spans too many orders of magnitude for the %s neighbour search:",
      "column %d reaches %g, while most values lie within %g of each other;",
      "in %s precision no scale keeps both the distances to it and those among",
      "the rest. Rescale the columns, or leave out the points with extreme",
      "values%s."),
      if (single) "approximate" else "exact", column,
      max(abs(ranges[, column] + if (length(centre) > 1) centre[column] else 0)), bulk,
      if (single) "single" else "double",
      if (single) ", or use search = \"exact\", which works in double precision" else ""),
      call = call)
  }
  if (identical(centre, 0) && power == 0) return(identity)
  function(x) {
    if (!identical(centre, 0)) x <- x - rep(centre, each = nrow(x))
    # 2^power itself may not be a double: two steps then.
    half <- trunc(power / 2)
    if (power != 0) x <- x * 2^half * 2^(power - half)
    x
  }
}

# The typical spread of the data: the median over its columns of the range
# between their 1st and 99th percentiles on an evenly spaced sample, or of
# their whole range where that is 0.
bulk_spread <- function(data, centre = 0) {
  sample <- data[evenly(nrow(data), 1e4), , drop = FALSE]
  if (!identical(centre, 0)) sample <- sample - rep(centre, each = nrow(sample))
  spread <- apply(sample, 2, function(x) {
    q <- stats::quantile(x, c(0.01, 0.99), names = FALSE)
    if (q[2] > q[1]) q[2] - q[1] else diff(range(x))
  })
  spread <- spread[spread > 0]
  if (!length(spread)) return(0)
  stats::median(spread)
}

# Copies of a point are its nearest neighbours, at distance 0, but an
# approximate index full of copies loses its way among them, and an exact
# one lists them in any order. The search runs on the distinct rows, as the
# search compares them (`single`: as floats), and each copy gets its copies
# first, itself leading, then the copies of the distinct rows its own row
# found. Rows equal only as floats are told apart again in double
# precision, among the copies of the rows their search found.
distinct_neighbours <- function(data, k, search, single = FALSE) {
  first <- first_copy(data, single)
  if (is.null(first)) return(search(data, k))
  n <- nrow(data)
  distinct <- which(first == seq_len(n))
  u <- length(distinct)
  group <- match(first, distinct)
  found <- with_self(search(data[distinct, , drop = FALSE], min(k, u)))
  size <- tabulate(group, u)
  members <- order(group)
  start <- cumsum(c(1L, size))[seq_len(u)]
  # Column by column, each distinct row walks through the copies of the rows
  # it found: `at` is the found row, `offset` the copy within it.
  expanded <- matrix(0L, u, k)
  at <- rep(1L, u)
  offset <- rep(1L, u)
  for (column in seq_len(k)) {
    g <- found[cbind(seq_len(u), pmin(at, ncol(found)))]
    expanded[, column] <- members[start[g] + offset - 1L]
    last <- offset >= size[g]
    at <- at + last
    offset <- ifelse(last, 1L, offset + 1L)
  }
  nn <- expanded[group, , drop = FALSE]
  # Each point to the front of its own row, the cells before it moving one
  # column right; a point not among its row's k (more than k copies) pushes
  # the last one out.
  hit <- which(nn == seq_len(n)) - 1L
  position <- rep(k, n)
  position[hit %% n + 1L] <- hit %/% n + 1L
  for (column in rev(seq_len(k))[-k]) {
    moved <- position >= column
    nn[moved, column] <- nn[moved, column - 1L]
  }
  nn[, 1] <- seq_len(n)
  if (single) {
    # Rows whose neighbours came from such copies, in any order.
    mixed <- differ_in_double(data, first, group, u)
    touched <- rowSums(matrix(mixed[found], nrow(found))) > 0
    for (g in which(touched)) {
      own <- members[start[g] + seq_len(size[g]) - 1L]
      pool <- unlist(lapply(found[g, ], function(h) members[start[h] + seq_len(size[h]) - 1L]))
      nn[own, ] <- nearest_among(data, own, unique(pool), k)
    }
  }
  nn
}

# Which groups of rows equal as floats hold rows that differ as doubles.
differ_in_double <- function(data, first, group, u) {
  differs <- rowSums(data != data[first, , drop = FALSE]) > 0
  tabulate(group[differs], u) > 0
}

# The k nearest of `pool` to each row of `rows`, by distances taken as
# differences (no cancellation between near rows), itself first.
nearest_among <- function(data, rows, pool, k) {
  candidates <- t(data[pool, , drop = FALSE])
  t(vapply(rows, function(i) {
    distance <- colSums((candidates - data[i, ])^2)
    pool[order(distance, pool != i)[seq_len(k)]]
  }, integer(k)))
}

# For each row the first row equal to it, or NULL when all rows differ.
# Rows are keyed by a weighted sum of their columns; the rows that share a
# key are then told apart by their exact values.
first_copy <- function(data, single = FALSE) {
  values <- if (single) as_single else identity
  weights <- 1 / (seq_len(ncol(data)) + sqrt(2))
  key <- 0
  for (j in seq_len(ncol(data))) key <- key + values(data[, j]) * weights[j]
  first <- match(key, key)
  if (all(first == seq_along(first))) return(NULL)
  rows <- which(key %in% key[first != seq_along(first)])
  # -0 and 0 are one value to a distance; + 0 makes them one text too.
  exact <- values(data[rows, , drop = FALSE]) + 0
  text <- do.call(paste, c(lapply(seq_len(ncol(exact)), function(j) sprintf("%a", exact[, j])),
                           sep = " "))
  first[rows] <- rows[match(text, text)]
  if (all(first == seq_along(first))) NULL else first
}

# Values as single precision holds them, back in doubles.
as_single <- function(x) {
  y <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
  dim(y) <- dim(x)
  y
}

# A point that its search missed (an approximate search may; so may a tie
# among identical points) gets itself in place of its farthest neighbour.
with_self <- function(nn) {
  n <- nrow(nn)
  k <- ncol(nn)
  missing <- which(rowSums(nn == seq_len(n)) == 0)
  if (length(missing)) {
    nn[missing, ] <- cbind(missing, nn[missing, -k, drop = FALSE])
  }
  nn
}
