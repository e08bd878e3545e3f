# Nearest-neighbour search for cluster_points(), through one interface of
# three verbs: build an index of points, search the points against
# themselves, and query the index with other points. Each backend is one
# object in its own file (search-exact.R, search-hnsw.R): its label, the
# package it needs, the precision it computes in, and the three verbs.
# Around them this file makes the plan once (the backend that "auto"
# picks, the scaling for its precision), sets copies aside, and puts every
# point first in its own row. A search that fails ends the call with an
# error of class `quorlin_error_search`, never with part of the points.

# Below this many points the exact search is always quick.
exact_below <- 5000
# The kd-tree is kept where the box around a point's k nearest holds fewer
# than this many times k points: a kd-tree query visits about the points of
# that box. On the data of bench/notebooks/search.md the share was 1.9 to
# 6.7 where the kd-tree took 20 to 85 microseconds a query (a mixture in 3
# and 5 dimensions, Shuttle), no more than HNSW, and 12 to 130 where it took
# 270 to 2700 (7, 10 and 30 dimensions, Satellite).
exact_box_excess <- 10

# The backends by the name `search` gives them: a new one is its file and
# a line here.
search_backends <- list(exact = exact_search, approximate = hnsw_search)

search_backend <- function(search) search_backends[[search]]

# The plan of a search: the backend ("auto" resolved on the points that
# will be searched among themselves, `searched`, all by default), and the
# scaling for its precision, computed once on all points, which are all
# searched or queried, on `workers` (workers_of()). `say` reports steps
# within the search.
search_plan <- function(points, k, search = "auto", workers = workers_of(), recall = 0.95,
                        searched = points, say = function(...) NULL, call = NULL,
                        reproducible = FALSE) {
  if (search == "auto") search <- choose_search(searched, k, call = call)
  backend <- search_backend(search)
  check_installed(backend$package, sprintf("for the %s neighbour search", search), call)
  list(search = search, backend = backend, transform = search_transform(points, search, call),
       k = k, workers = workers, recall = recall, say = say, call = call,
       reproducible = reproducible)
}

# The k nearest of every point among the points, itself first: an n x k
# matrix of row numbers, named by the points' names, and the distances to
# them as the search computed them (HNSW in single precision), on the
# points as given; with the recall the search measured, the search used,
# and its index (of the distinct points, whose rows `copies` maps back)
# for search_query().
search_self <- function(plan, points, progress = function(what) NULL) {
  n <- nrow(points)
  k <- plan$k
  backend <- plan$backend
  single <- backend$precision == "single"
  x <- plan$transform(points)
  copies <- copies_of(x, single)
  distinct <- if (is.null(copies)) x else x[copies$distinct, , drop = FALSE]
  index <- backend$build(distinct, plan, progress)
  found <- backend$self(index, min(k, nrow(distinct)), plan, progress)
  recall <- found$recall
  found <- with_self(found[c("nn", "distances")])
  if (!is.null(copies)) found <- with_self(with_copies(x, found, copies, k, single))
  nn <- found$nn
  # Both searches give integers already; converting them would copy.
  if (!is.integer(nn)) storage.mode(nn) <- "integer"
  if (!identical(dim(nn), c(n, k)) || anyNA(nn) || min(nn) < 1L || max(nn) > n) {
    abort(sprintf(paste(
      "The %s neighbour search gave row numbers outside 1 to %d for data that",
      "it should have handled; please report this with the data's dimensions."),
      plan$search, n), "quorlin_error_search", plan$call)
  }
  names <- if (!is.null(rownames(points))) list(rownames(points), NULL)
  dimnames(nn) <- names
  distances <- unscaled(found$distances, plan$transform)
  dimnames(distances) <- names
  list(nn = nn, distances = distances, recall = recall, search = plan$search, index = index,
       copies = copies)
}

# Distances among points that `transform` scaled, as distances among the
# points as given: the scaling is a power of two, which they undo exactly.
unscaled <- function(distances, transform) {
  power <- attr(transform, "power") %||% 0
  if (power == 0) distances else times_power_of_two(distances, -power)
}

# x times 2^power, exactly: 2^power itself may not be a double, so in two
# steps.
times_power_of_two <- function(x, power) {
  half <- trunc(power / 2)
  x * 2^half * 2^(power - half)
}

# The k nearest points of the index that search_self() built (`found`) to
# each row of `points`, as row numbers of the points it searched. An
# approximate index is queried at the least breadth that meets the plan's
# recall on a sample of the queries (with `first`, the share whose nearest
# found is their exact nearest), from `ef` up, or at `ef` itself where not
# `tune`. The queries are scaled as the plan says, a block at a time, and where the
# backend wants it put in locality order on their scaled values.
# Points on disk are read a block at a time in their own order, and a
# pool's workers read their blocks themselves (`raw`).
search_query <- function(plan, found, points, k, progress = function(what) NULL,
                         what = "searched", ef = NULL, tune = TRUE, first = NULL) {
  query_nearest(plan, found, points, k, progress, what, ef, tune, first, distance = FALSE)$nn
}

# search_query()'s answers `nn`, and with `distance` the distance from each
# point to the nearest found (`nearest`), as the search computed it, on the
# points as given.
query_nearest <- function(plan, found, points, k, progress = function(what) NULL,
                          what = "searched", ef = NULL, tune = TRUE, first = NULL,
                          distance = TRUE) {
  n <- nrow(points)
  disk <- on_disk(points)
  order <- if (plan$backend$ordered && !disk) query_order(points, plan$transform)
  read <- function(rows) plan$transform(read_rows(points, rows))
  raw <- if (disk) function(rows) points[rows, , drop = FALSE]
  answers <- plan$backend$query(found$index, read, n, min(k, index_size(found)), plan, progress,
                                order = order, what = what, ef = ef, raw = raw, tune = tune,
                                first = first, width = as.integer(distance))
  nn <- answers$nn
  # A copy is as near as the row it copies: the nearest's distance stands.
  if (!is.null(found$copies)) nn <- expand_copies(list(nn = nn), found$copies, k)$nn
  if (!is.integer(nn)) storage.mode(nn) <- "integer"
  list(nn = nn, nearest = if (distance) unscaled(answers$distances[, 1], plan$transform))
}

# The breadth at which query_nearest() would query all of `points` for
# their k nearest, tuned once on a sample of them, for queries of its
# blocks; NULL where the search is exact.
query_breadth <- function(plan, found, points, k, first = NULL) {
  if (plan$search != "approximate") return(NULL)
  k <- min(k, index_size(found))
  query_ef(found$index, function(rows) plan$transform(read_rows(points, rows)), nrow(points),
           k, plan, k, first)
}

# The points the index of a search holds: its distinct rows where copies
# were set aside.
index_size <- function(found) {
  if (is.null(found$copies)) nrow(found$nn) else length(found$copies$distinct)
}

# The search that "auto" picks: the kd-tree where it is fast (few points,
# or few effective dimensions), HNSW otherwise. What makes a kd-tree slow is
# a property of the data, not of the machine: the points it must look at
# for each query, about those in the smallest box that holds the query's k
# nearest, grow with the dimensions the points spread in. That share is
# measured on evenly spaced points, so no random numbers are drawn, and the
# same data gets the same search on any machine, busy or not.
choose_search <- function(data, k, call = NULL) {
  n <- nrow(data)
  if (n < exact_below || !installed("RcppHNSW")) return("exact")
  if (!installed("RANN")) return("approximate")
  if (box_excess(data, k) < exact_box_excess) "exact" else "approximate"
}

# Whether a package is installed, without loading it: loading RcppHNSW
# only to choose the kd-tree took 0.33 s of a 0.59 s call on 5,524 x 3.
installed <- function(package) nzchar(system.file(package = package))

# The points in the box around each of `queries` evenly spaced points' k
# nearest (the cube whose half side is the distance to the k-th), per
# neighbour, on average; neighbours among a pool of evenly spaced points.
# The share depends on how the points spread, hardly on how many there
# are: a 3-dimensional ball fills half its box, a 10-dimensional one 0.25 %.
box_excess <- function(data, k, queries = 100, pool = 2000) {
  n <- nrow(data)
  p <- data[evenly(n, max(pool, 20 * k)), , drop = FALSE]
  q <- data[evenly(n, queries), , drop = FALSE]
  k <- min(k, nrow(p))
  # Centred and scaled by a power of two, so that squares stay finite.
  middle <- colMeans(p)
  p <- p - rep(middle, each = nrow(p))
  q <- q - rep(middle, each = nrow(q))
  top <- max(abs(p), abs(q))
  if (top > 0) {
    scale <- 2^-ceiling(log2(top))
    p <- p * scale
    q <- q * scale
  }
  kth <- exact_knn(p, q, k)[, k]
  radius <- sqrt(rowSums((q - p[kth, , drop = FALSE])^2))
  # The largest column difference to each pool point, against the radius.
  farthest <- matrix(0, nrow(q), nrow(p))
  for (j in seq_len(ncol(p))) farthest <- pmax(farthest, abs(outer(q[, j], p[, j], "-")))
  mean(rowSums(farthest <= radius * (1 + 1e-9))) / k
}

brute_block <- function(dims) max(1000, min(2e4, floor(2^24 / (dims + 1))))

# The exact k nearest rows of `data` to each query, by brute force over
# blocks of rows, a running k best kept per query. Distances are ranked as
# |x|^2 - 2 q.x, which differs from |q - x|^2 by a constant per query.
# Queries go 500 at a time, so that a block's distances take 80 MB; wide
# data goes in fewer rows a block, so that a block's copies stay near 130 MB.
exact_knn <- function(data, queries, k, block = brute_block(ncol(data))) {
  s <- nrow(queries)
  if (s > 500) {
    parts <- split(seq_len(s), ceiling(seq_len(s) / 500))
    return(do.call(rbind, lapply(parts, function(r) {
      exact_knn(data, queries[r, , drop = FALSE], k, block)
    })))
  }
  n <- nrow(data)
  best <- matrix(0L, s, 0)
  best_distance <- matrix(0, s, 0)
  lifted <- cbind(-2 * queries, 1)
  # The first block only has to hold k rows; later ones keep few candidates.
  ends <- unique(c(min(n, max(k, 1000)), seq(min(n, max(k, 1000)), n, by = block)[-1], n))
  from <- 1
  for (end in ends) {
    rows <- seq.int(from, end)
    from <- end + 1
    x <- data[rows, , drop = FALSE]
    # The norms join the product as one more column, so that BLAS gives the
    # distances with no pass of R's over them; the reference BLAS multiplies
    # by a transposed block in about two thirds of tcrossprod()'s time
    # (bench/notebooks/search.md#brute-force).
    distance <- lifted %*% t(cbind(x, rowSums(x^2)))
    bound <- if (ncol(best) < k) Inf else best_distance[, k]
    keep <- which(distance < bound)
    query <- c(rep(seq_len(s), ncol(best)), (keep - 1L) %% s + 1L)
    row <- c(best, rows[(keep - 1L) %/% s + 1L])
    value <- c(best_distance, distance[keep])
    o <- order(query, value, row, method = "radix")
    rank <- sequence(tabulate(query, s))
    o <- o[rank <= k]
    best <- matrix(row[o], s, byrow = TRUE)
    best_distance <- matrix(value[o], s, byrow = TRUE)
  }
  best
}

# The brute force's answers for `queries`, with `width` of their distances,
# taken as differences (no cancellation between near points).
exact_answers <- function(data, queries, k, width = 0L) {
  nn <- exact_knn(data, queries, k)
  distances <- distances_to(queries, data, nn[, seq_len(width), drop = FALSE])
  packed_answers(nn, distances, width, "double")
}

# exact_answers() on `workers`, a block of queries each: in forked
# processes, or on a pool's workers, which read `data` from a file. The
# row numbers and `width` distances a row.
exact_knn_workers <- function(data, queries, k, workers, call = NULL, width = 0L) {
  remote <- NULL
  if (!is.null(workers$pool)) {
    file <- pool_file(data)
    on.exit(unlink(file))
    remote <- list(run = remote_brute, read = function(rows) queries[rows, , drop = FALSE],
                   context = list(data = file, k = k, width = width))
  }
  found <- in_workers(seq_len(nrow(queries)), function(rows) {
    exact_answers(data, queries[rows, , drop = FALSE], k, width)
  }, workers, "approximate", call, remote = remote)
  unpacked_answers(found, k, "double")
}

# The workers' side of exact_knn_workers().
remote_brute <- function(block, context) {
  exact_answers(pool_load(context$data), prepared(block, context), context$k, context$width)
}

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
  single <- search_backend(search)$precision == "single"
  limit <- if (single) 2^40 else 2^400
  ranges <- column_ranges(data)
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
  scaling(centre, power)
}

# Made apart from the data, so that it holds only its two numbers: a pool's
# workers get it with each block. Its power undoes it on distances.
scaling <- function(centre, power) {
  structure(function(x) {
    if (!identical(centre, 0)) x <- x - rep(centre, each = nrow(x))
    if (power != 0) x <- times_power_of_two(x, power)
    x
  }, power = power)
}

# Copies of a point are its nearest neighbours, at distance 0, but an
# approximate index full of copies loses its way among them, and an exact
# one lists them in any order. The search runs on the distinct rows, as the
# search compares them (`single`: as floats), and each copy gets its copies
# first, itself leading, then the copies of the distinct rows its own row
# found. Rows equal only as floats are told apart again in double
# precision, among the copies of the rows their search found.

# The copies among the rows of `data`: for each row its group, the first
# row of every group (`distinct`), and the rows of each group in turn
# (`members` from `start`, `size` of them); NULL when all rows differ.
copies_of <- function(data, single = FALSE) {
  first <- first_copy(data, single)
  if (is.null(first)) return(NULL)
  n <- nrow(data)
  distinct <- which(first == seq_len(n))
  group <- match(first, distinct)
  size <- tabulate(group, length(distinct))
  list(first = first, distinct = distinct, group = group, size = size,
       members = order(group), start = cumsum(c(1L, size))[seq_along(distinct)])
}

# Answers of distinct points (`found`: their rows `nn`, and `distances`
# unless NULL) as `k` rows of all points: column by column, each row walks
# through the copies of the distinct rows it found, `at` the found row,
# `offset` the copy within it; a copy is as far as the row it copies.
expand_copies <- function(found, copies, k) {
  nn <- found$nn
  rows <- nrow(nn)
  expanded <- matrix(0L, rows, k)
  distances <- if (!is.null(found$distances)) matrix(0, rows, k)
  at <- rep(1L, rows)
  offset <- rep(1L, rows)
  size <- copies$size
  for (column in seq_len(k)) {
    cell <- cbind(seq_len(rows), pmin(at, ncol(nn)))
    g <- nn[cell]
    expanded[, column] <- copies$members[copies$start[g] + offset - 1L]
    if (!is.null(distances)) distances[, column] <- found$distances[cell]
    last <- offset >= size[g]
    at <- at + last
    offset <- ifelse(last, 1L, offset + 1L)
  }
  list(nn = expanded, distances = distances)
}

# The answers of all rows from those of the distinct rows (`found`).
with_copies <- function(data, found, copies, k, single = FALSE) {
  n <- nrow(data)
  expanded <- expand_copies(found, copies, k)
  nn <- expanded$nn[copies$group, , drop = FALSE]
  distances <- expanded$distances[copies$group, , drop = FALSE]
  # Each point to the front of its own row, the cells before it moving one
  # column right; a point not among its row's k (more than k copies) pushes
  # the last one out. The cells before it are its copies, at distance 0.
  hit <- which(nn == seq_len(n)) - 1L
  position <- rep(k, n)
  position[hit %% n + 1L] <- hit %/% n + 1L
  for (column in rev(seq_len(k))[-k]) {
    moved <- position >= column
    nn[moved, column] <- nn[moved, column - 1L]
    if (!is.null(distances)) distances[moved, column] <- distances[moved, column - 1L]
  }
  nn[, 1] <- seq_len(n)
  if (!is.null(distances)) distances[, 1] <- 0
  if (single) {
    members <- copies$members
    start <- copies$start
    size <- copies$size
    # Rows whose neighbours came from such copies, in any order.
    mixed <- differ_in_double(data, copies$first, copies$group, length(size))
    touched <- rowSums(matrix(mixed[found$nn], nrow(found$nn))) > 0
    for (g in which(touched)) {
      own <- members[start[g] + seq_len(size[g]) - 1L]
      pool <- unlist(lapply(found$nn[g, ], function(h) {
        members[start[h] + seq_len(size[h]) - 1L]
      }))
      nn[own, ] <- nearest_among(data, own, unique(pool), k)
      if (!is.null(distances)) {
        distances[own, ] <- distances_to(data[own, , drop = FALSE], data, nn[own, , drop = FALSE])
      }
    }
  }
  list(nn = nn, distances = distances)
}

# The distance from each row of `x` to each of its neighbours `nn`, rows
# of `data`, taken as differences (no cancellation between near points).
distances_to <- function(x, data, nn) {
  distances <- matrix(0, nrow(nn), ncol(nn))
  for (j in seq_len(ncol(nn))) {
    distances[, j] <- sqrt(rowSums((x - data[nn[, j], , drop = FALSE])^2))
  }
  distances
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
  key <- row_keys(data, function(j) values(data[, j]))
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

# One number per row, the same for rows whose columns give the same
# values: the values summed with weights no small integers relate.
row_keys <- function(x, column = function(j) x[, j]) {
  weights <- 1 / (seq_len(ncol(x)) + sqrt(2))
  key <- 0
  for (j in seq_len(ncol(x))) key <- key + column(j) * weights[j]
  key
}

# Values as single precision holds them, back in doubles.
as_single <- function(x) {
  y <- readBin(writeBin(as.vector(x), raw(), size = 4), "double", n = length(x), size = 4)
  dim(y) <- dim(x)
  y
}

# A point that its search missed (an approximate search may; so may a tie
# among identical points) gets itself, at distance 0, in place of its
# farthest neighbour. `found` holds the rows `nn` and their `distances`,
# unless NULL.
with_self <- function(found) {
  nn <- found$nn
  n <- nrow(nn)
  k <- ncol(nn)
  missing <- which(rowSums(nn == seq_len(n)) == 0)
  if (!length(missing)) return(found)
  found$nn[missing, ] <- cbind(missing, nn[missing, -k, drop = FALSE])
  if (!is.null(found$distances)) {
    found$distances[missing, ] <- cbind(0, found$distances[missing, -k, drop = FALSE])
  }
  found
}
