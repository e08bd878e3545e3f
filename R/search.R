# Nearest-neighbour search for cluster_points(): the k nearest of every
# point, itself included, as a matrix of 1-based row numbers.

# HNSW settings: at k = 30 they find at least 95 % of the exact neighbours
# on the benchmark's 30-dimensional mixture and on real data (bench/search.R,
# bench/search-large.R). A fixed ef finds fewer of them as the index grows
# (86 % at a million points with ef = 64), so beyond 1e5 points ef grows with
# the square root of their number.
hnsw_m <- 16
hnsw_ef_construction <- 64
hnsw_ef <- function(n, k) max(k, 64, ceiling(64 * sqrt(n / 1e5)))

# Below this many points the exact search is always quick.
exact_below <- 5000
# The kd-tree is kept where its queries cost less than this many seconds
# each, about what the approximate search costs per point at its cheapest.
exact_cost_per_query <- 100e-6

# The search that "auto" picks: the kd-tree where it is fast (few points,
# or few effective dimensions, which timing some queries shows), HNSW
# otherwise. The queries are evenly spaced, so no random numbers are drawn.
choose_search <- function(data, k, time = query_time) {
  n <- nrow(data)
  if (n < exact_below || !requireNamespace("RcppHNSW", quietly = TRUE)) return("exact")
  if (!requireNamespace("RANN", quietly = TRUE)) return("approximate")
  queries <- 200
  all <- time(data, k, queries)
  if (all < queries * exact_cost_per_query) return("exact")
  # Each call builds the tree too, which is nearly all of one query's time.
  cost <- (all - time(data, k, 1)) / (queries - 1)
  if (cost < exact_cost_per_query) "exact" else "approximate"
}

query_time <- function(data, k, queries) {
  rows <- unique(round(seq(1, nrow(data), length.out = queries)))
  start <- proc.time()[["elapsed"]]
  RANN::nn2(data, data[rows, , drop = FALSE], k = k)
  proc.time()[["elapsed"]] - start
}

search_neighbours <- function(data, k, search, threads, progress) {
  nn <- switch(search,
    exact = exact_neighbours(data, k, threads),
    approximate = hnsw_neighbours(data, k, threads, progress)
  )
  nn <- with_self(nn)
  # Both searches give integers already; converting them would copy.
  if (!is.integer(nn)) storage.mode(nn) <- "integer"
  dimnames(nn) <- if (!is.null(rownames(data))) list(rownames(data), NULL)
  nn
}

# RANN's kd-tree; with several threads, blocks of queries run in forked
# processes that share the tree's data. The result does not depend on them.
exact_neighbours <- function(data, k, threads) {
  check_installed("RANN", "for the exact neighbour search")
  n <- nrow(data)
  if (threads == 1 || n < 2 * exact_below || .Platform$OS.type == "windows") {
    return(RANN::nn2(data, k = k)$nn.idx)
  }
  blocks <- split(seq_len(n), cut(seq_len(n), threads, labels = FALSE))
  found <- parallel::mclapply(blocks, function(rows) {
    RANN::nn2(data, data[rows, , drop = FALSE], k = k)$nn.idx
  }, mc.cores = threads)
  do.call(rbind, found)
}

# HNSW from RcppHNSW, built and searched in blocks so that a long search
# can report how far it has got.
hnsw_neighbours <- function(data, k, threads, progress) {
  check_installed("RcppHNSW", "for the approximate neighbour search")
  n <- nrow(data)
  index <- methods::new(RcppHNSW::HnswL2, ncol(data), n, hnsw_m, hnsw_ef_construction)
  index$setNumThreads(threads)
  blocks <- split(seq_len(n), ceiling(seq_len(n) / max(1e4, ceiling(n / 20))))
  # The blocks are consecutive rows, so a block's last row counts the
  # points done.
  for (rows in blocks) {
    index$addItems(data[rows, , drop = FALSE])
    progress(sprintf("index %d of %d points", rows[length(rows)], n))
  }
  index$setEf(hnsw_ef(n, k))
  nn <- matrix(0L, n, k)
  for (rows in blocks) {
    nn[rows, ] <- index$getAllNNs(data[rows, , drop = FALSE], k)
    progress(sprintf("searched %d of %d points", rows[length(rows)], n))
  }
  nn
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
