# The approximate search: an HNSW index from RcppHNSW, built and queried in
# blocks of a few seconds each, so that a long search reports how far it
# has got and answers Ctrl-C. Large data is queried in locality order, near
# points one after the other, so that each query finds much of the index in
# the cache where the last one left it; the answers do not depend on the
# order. The index itself is built in the data's order: built group after
# group, it loses its way between groups that lie apart
# (bench/probes/search-order.R).

# HNSW settings: at k = 30 they find at least 95 % of the exact neighbours
# on the benchmark's 30-dimensional mixture from 1e4 to 1e6 points and on
# real data (bench/probes/search-order.R, bench/probes/search.R). A fixed ef
# finds fewer of them as the index grows, so beyond 1e5 points ef grows
# with their number: 104 at 3e5 (recall 0.957), 177 at 1e6 (0.959; ef 160
# gave 0.954, ef 140 0.944).
hnsw_m <- 16
hnsw_ef_construction <- 64
hnsw_ef <- function(n, k) max(k, 64, ceiling(64 * (n / 1e5)^0.44))

# From this many points on, the index is queried in locality order.
locality_from <- 5e4

# `data` is already scaled for single precision (search_transform()).
hnsw_neighbours <- function(data, k, threads, progress, order = NULL) {
  check_installed("RcppHNSW", "for the approximate neighbour search")
  n <- nrow(data)
  if (is.null(order)) order <- if (n >= locality_from) locality_order(data) else seq_len(n)
  index <- methods::new(RcppHNSW::HnswL2, ncol(data), n, hnsw_m, hnsw_ef_construction)
  index$setNumThreads(threads)
  in_blocks(n, function(rows) {
    index$addItems(data[rows, , drop = FALSE])
    progress(sprintf("index %d of %d points", rows[length(rows)], n))
  })
  index$setEf(hnsw_ef(n, k))
  # The neighbours of each block go into an environment's matrix, which a
  # closure can fill in place.
  found <- new.env(parent = emptyenv())
  found$nn <- matrix(0L, n, k)
  in_blocks(n, function(rows) {
    queries <- order[rows]
    found$nn[queries, ] <- index$getAllNNs(data[queries, , drop = FALSE], k)
    progress(sprintf("searched %d of %d points", rows[length(rows)], n))
  })
  found$nn
}

# Runs step() on consecutive blocks of 1 to n, each sized from the time the
# one before took.
in_blocks <- function(n, step, first = 1e4) {
  size <- first
  done <- 0L
  while (done < n) {
    rows <- seq.int(done + 1L, min(n, done + size))
    start <- proc.time()[["elapsed"]]
    step(rows)
    done <- done + length(rows)
    size <- next_block(size, proc.time()[["elapsed"]] - start, length(rows), least = 1000L)
  }
}

# An order of the rows in which near points come close: by the nearest of
# `branches` k-means centres fitted on an evenly spaced sample, then by the
# nearest of as many centres within that one, then along a fixed
# direction. Two levels of 16 cost an eighth of one level of 256 distances.
# Draws no random numbers.
locality_order <- function(data, sample = 2e4, branches = 16) {
  n <- nrow(data)
  picked <- data[evenly(n, sample), , drop = FALSE]
  coarse <- centres_of(picked, branches)
  top <- nearest_centre(data, coarse)
  top_picked <- nearest_centre(picked, coarse)
  fine <- integer(n)
  for (g in seq_len(nrow(coarse))) {
    rows <- which(top == g)
    if (!length(rows)) next
    local <- centres_of(picked[top_picked == g, , drop = FALSE], branches)
    if (!nrow(local)) local <- coarse[g, , drop = FALSE]
    fine[rows] <- nearest_centre(data[rows, , drop = FALSE], local)
  }
  order(top, fine, drop(data %*% cos(seq_len(ncol(data)) * 2.4)), method = "radix")
}

# Lloyd's iterations from evenly spaced rows are deterministic; where they
# fail (a centre left empty, too few distinct rows) the starting rows serve.
centres_of <- function(x, count) {
  if (!nrow(x)) return(x)
  start <- unique(x[evenly(nrow(x), count), , drop = FALSE])
  if (nrow(start) < 2 || nrow(start) >= nrow(x)) return(start)
  tryCatch(
    suppressWarnings(stats::kmeans(x, start, iter.max = 3, algorithm = "Lloyd")$centers),
    error = function(e) start)
}

# The nearest centre maximises x . c - |c|^2 / 2.
nearest_centre <- function(x, centres) {
  if (nrow(centres) == 1) return(rep(1L, nrow(x)))
  half <- rowSums(centres^2) / 2
  nearest <- integer(nrow(x))
  for (rows in split(seq_len(nrow(x)), ceiling(seq_len(nrow(x)) / 65536))) {
    score <- tcrossprod(x[rows, , drop = FALSE], centres) - rep(half, each = length(rows))
    nearest[rows] <- max.col(score, ties.method = "first")
  }
  nearest
}
