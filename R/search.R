# Nearest-neighbour search for cluster_points(): the k nearest of every
# point, itself included, as a matrix of 1-based row numbers. A search that
# fails ends the call with an error of class `quorlin_error_search`.

# HNSW settings: at k = 30 they find at least 95 % of the exact neighbours
# on the benchmark's 30-dimensional mixture from 1e4 to 1e6 points and on
# real data (bench/probes/search-order.R, bench/probes/search.R). A fixed ef
# finds fewer of them as the index grows, so beyond 1e5 points ef grows
# with their number: 104 at 3e5 (recall 0.957), 177 at 1e6 (0.959; ef 160
# gave 0.954, ef 140 0.944).
hnsw_m <- 16
hnsw_ef_construction <- 64
hnsw_ef <- function(n, k) max(k, 64, ceiling(64 * (n / 1e5)^0.44))

# Below this many points the exact search is always quick.
exact_below <- 5000
# The kd-tree is kept where its queries cost less than this many seconds
# each, about what the approximate search costs per point at its cheapest.
exact_cost_per_query <- 100e-6
# Seconds of work between two chances to answer Ctrl-C and report progress.
round_seconds <- 2

# The search that "auto" picks: the kd-tree where it is fast (few points,
# or few effective dimensions, which timing some queries shows), HNSW
# otherwise. The queries are evenly spaced, so no random numbers are drawn.
choose_search <- function(data, k, time = query_time) {
  n <- nrow(data)
  if (n < exact_below || !requireNamespace("RcppHNSW", quietly = TRUE)) return("exact")
  if (!requireNamespace("RANN", quietly = TRUE)) return("approximate")
  queries <- 200
  # The kd-tree is timed on the data it would search.
  data <- scaled_for_search(data, "exact")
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

search_neighbours <- function(data, k, search, threads, progress) {
  nn <- switch(search,
    exact = exact_neighbours(scaled_for_search(data, "exact"), k, threads, progress),
    approximate = distinct_neighbours(data, k, function(x, k) {
      hnsw_neighbours(x, k, threads, progress)
    })
  )
  nn <- with_self(nn)
  # Both searches give integers already; converting them would copy.
  if (!is.integer(nn)) storage.mode(nn) <- "integer"
  n <- nrow(data)
  if (!identical(dim(nn), c(n, k)) || anyNA(nn) || min(nn) < 1L || max(nn) > n) {
    abort_search(sprintf(paste(
      "The %s neighbour search gave row numbers outside 1 to %d for data that",
      "it should have handled; please report this with the data's dimensions."),
      search, n))
  }
  dimnames(nn) <- if (!is.null(rownames(data))) list(rownames(data), NULL)
  nn
}

abort_search <- function(message) abort(message, "quorlin_error_search")

# Neighbours do not change when all coordinates are multiplied by a power of
# two, which floating point does exactly, nor when a constant is taken off a
# column. Far from 1 the squared distances of the search overflow or vanish,
# so such data is brought near 1; HNSW works in single precision, so there
# a common offset large against the spread is taken off too. Returns the
# data as it is where nothing needs doing.
scaled_for_search <- function(data, search, transform = search_transform(data, search)) {
  if (is.null(transform)) data else transform(data)
}

search_transform <- function(data, search) {
  single <- search == "approximate"
  limit <- if (single) 2^40 else 2^400
  centre <- 0
  ranges <- if (single) apply(data, 2, range) else range(data)
  size <- max(abs(ranges))
  if (single) {
    middle <- colMeans(ranges)
    spread <- max(ranges[2, ] - ranges[1, ]) / 2
    # A float keeps 24 bits: an offset of 2^12 spreads leaves it 12 for them.
    if (max(abs(middle)) > 2^12 * spread) {
      centre <- middle
      size <- spread
    }
  }
  if (size == 0 || (size <= limit && size >= 1 / limit)) {
    if (identical(centre, 0)) return(NULL)
    scale <- 1
  } else {
    scale <- 2^-floor(log2(size))
  }
  if (!single && scale < 1) {
    # Values so small against the largest that scaling would flush them to
    # zero cannot be told apart by any search in double precision.
    small <- min(abs(data[data != 0]))
    if (small * scale < 2^-400) {
      abort_argument(sprintf(paste(
        "`data` spans too many orders of magnitude for a neighbour search",
        "(values from %g to %g): distances between the small values vanish",
        "beside the large ones. Rescale the columns, or leave out the points",
        "with extreme values."), small, size))
    }
  }
  function(x) {
    if (!identical(centre, 0)) x <- x - rep(centre, each = nrow(x))
    if (scale != 1) x <- x * scale
    x
  }
}

# RANN's kd-tree, queried in rounds of a few seconds so that Ctrl-C is
# answered and progress reported; with several threads, each round's
# queries are split among forked processes that share the data. The result
# does not depend on the rounds or the threads: each query is answered on
# the same tree.
exact_neighbours <- function(data, k, threads, progress = function(what) NULL) {
  check_installed("RANN", "for the exact neighbour search")
  n <- nrow(data)
  if (.Platform$OS.type == "windows") threads <- 1L
  nn <- matrix(0L, n, k)
  query <- function(rows) RANN::nn2(data, data[rows, , drop = FALSE], k = k)$nn.idx
  # A round of one query per thread times the tree's building.
  size <- threads
  build <- NA
  done <- 0L
  while (done < n) {
    rows <- seq.int(done + 1L, min(n, done + size))
    start <- proc.time()[["elapsed"]]
    nn[rows, ] <- in_workers(rows, query, threads, "exact")
    elapsed <- proc.time()[["elapsed"]] - start
    done <- rows[length(rows)]
    progress(sprintf("searched %d of %d points", done, n))
    if (is.na(build)) build <- elapsed
    # Each round builds the tree again: rounds long against the building.
    target <- max(round_seconds, 4 * build)
    per_query <- max(elapsed - build, 1e-3) / length(rows)
    size <- as.integer(min(n, 4 * size + threads, max(threads, target / per_query)))
  }
  nn
}

# Runs query() on `rows`, split among `threads` forked processes; every
# process must give its block, or the search fails.
in_workers <- function(rows, query, threads, search) {
  if (threads == 1 || length(rows) < 2 * threads) return(query(rows))
  blocks <- split(rows, cut(seq_along(rows), threads, labels = FALSE))
  # A lost worker is reported below, by the block it left without a result,
  # so mclapply's own warning about it is not passed on.
  found <- withCallingHandlers(
    parallel::mclapply(blocks, function(block) {
      tryCatch(query(block), error = function(e) {
        structure(conditionMessage(e), class = "quorlin_worker_error")
      })
    }, mc.cores = threads, mc.preschedule = TRUE),
    warning = function(w) invokeRestart("muffleWarning"))
  for (i in seq_along(blocks)) {
    result <- found[[i]]
    if (is.matrix(result) && nrow(result) == length(blocks[[i]])) next
    why <- if (inherits(result, "quorlin_worker_error") || inherits(result, "try-error")) {
      text <- trimws(unclass(result))
      if (grepl("bad_alloc|cannot allocate", text)) paste("ran out of memory:", text)
      else paste("failed:", text)
    } else {
      "ended without a result; it was killed, for example by the system for lack of memory"
    }
    abort_search(sprintf(paste(
      "The %s neighbour search failed: worker %d of %d (%d points) %s.",
      "Try again with fewer `threads`, or with `threads = 1`."),
      search, i, length(blocks), length(blocks[[i]]), why))
  }
  do.call(rbind, found)
}

# HNSW from RcppHNSW, built and searched in blocks so that a long search
# can report how far it has got and answer Ctrl-C. Large data is queried in
# locality order, near points one after the other, so that each query finds
# much of the index in the cache where the last one left it; the answers do
# not depend on the order. The index itself is built in the data's order:
# built group after group, it loses its way between groups that lie apart
# (bench/probes/search-order.R).
hnsw_neighbours <- function(data, k, threads, progress,
                            order = if (nrow(data) >= locality_from) locality_order(data)) {
  check_installed("RcppHNSW", "for the approximate neighbour search")
  n <- nrow(data)
  transform <- search_transform(data, "approximate")
  if (is.null(order)) order <- seq_len(n)
  block <- function(rows) scaled_for_search(data[rows, , drop = FALSE], transform = transform)
  index <- methods::new(RcppHNSW::HnswL2, ncol(data), n, hnsw_m, hnsw_ef_construction)
  index$setNumThreads(threads)
  blocks <- split(seq_len(n), ceiling(seq_len(n) / max(1e4, ceiling(n / 20))))
  # The blocks are consecutive rows, so a block's last row counts the
  # points done.
  for (rows in blocks) {
    index$addItems(block(rows))
    progress(sprintf("index %d of %d points", rows[length(rows)], n))
  }
  index$setEf(hnsw_ef(n, k))
  nn <- matrix(0L, n, k)
  for (rows in blocks) {
    queries <- order[rows]
    nn[queries, ] <- index$getAllNNs(block(queries), k)
    progress(sprintf("searched %d of %d points", rows[length(rows)], n))
  }
  nn
}

# From this many points on, the index is queried in locality order.
locality_from <- 5e4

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

evenly <- function(n, count) unique(round(seq(1, n, length.out = min(n, count))))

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

# Copies of a point are its nearest neighbours, at distance 0, but an
# approximate index full of copies loses its way among them. The search
# runs on the distinct rows, and each copy gets its copies first, itself
# leading, then the copies of the distinct rows its own row found.
distinct_neighbours <- function(data, k, search) {
  first <- first_copy(data)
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
  nn
}

# For each row the first row equal to it, or NULL when all rows differ.
# Rows are compared through a weighted sum of their columns, then confirmed
# value by value.
first_copy <- function(data) {
  key <- 0
  weights <- 1 / (seq_len(ncol(data)) + sqrt(2))
  for (j in seq_len(ncol(data))) key <- key + data[, j] * weights[j]
  first <- match(key, key)
  candidates <- which(first != seq_along(first))
  if (!length(candidates)) return(NULL)
  same <- rowSums(data[candidates, , drop = FALSE] !=
                  data[first[candidates], , drop = FALSE]) == 0
  first[candidates[!same]] <- candidates[!same]
  if (all(!same)) NULL else first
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
