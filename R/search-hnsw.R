# The approximate search: an HNSW index from RcppHNSW, built and queried in
# blocks of a few seconds each, so that a long search reports how far it
# has got and answers Ctrl-C. Large data is queried in locality order, near
# points one after the other, so that each query finds much of the index in
# the cache where the last one left it; the answers do not depend on the
# order. The index is built in an order that no storage order shares
# (build_order()): built group after group, as rows stored by sample or by
# cell type would have it, it loses its way between groups that lie apart
# (bench/notebooks/search.md#build-permuted).

# HNSW settings. ef, the breadth of each query, is not fixed: the search
# measures its recall on a sample of the user's data and raises ef until
# the recall meets the target (tune_ef()).
hnsw_m <- 16
hnsw_ef_construction <- 64
# Points whose exact neighbours measure the recall: the estimate's
# standard error is then about 0.003 at recall 0.95.
recall_sample <- 500
# Queries that measure the share whose nearest found is their exact
# nearest: each counts 0 or 1 where a recall averages k answers, so it
# takes 2000 for a standard error of 0.003 at 0.98. With 500, its noise
# made the placing at 1e7 through a sketch of 2e5 tune ef 125 to 129
# where 75 found the exact nearest for 0.983 of 8000 points
# (bench/notebooks/sketch.md#placing-sample).
nearest_sample <- 2000
# ef never grows beyond this: past it, queries cost as much as an exact
# search.
ef_limit <- 2048

# From this many points on, verbose output says where the SIMD kernels
# would make the search faster.
simd_hint_from <- 1e5

# From this many points on, the index is queried in locality order.
locality_from <- 5e4
# Queries read a block at a time in storage order (points on disk) are put
# in locality order within each block of at least this many rows: against
# a sketch of 2e5 points, a block of 2^17 took 0.46 of the time in row
# order, one of 2^12 0.56 (bench/notebooks/search.md#block-locality).
block_locality_from <- 1024

# The backend: an index of the points in single precision, padded for the
# SIMD kernels, searched at the ef that meets the recall target, and
# queried at the breadth its caller asks for.
hnsw_search <- list(
  label = "approximate (HNSW)", package = "RcppHNSW", precision = "single", ordered = TRUE,
  # Bytes beyond the data: the scaled copy of the points, the padded copy,
  # the index (single precision, 16 links a point both ways) and the brute
  # force of the recall's sample in each worker. At 2e4 x 2000 the search
  # held 1.8 GB beyond the data on one thread and 3.8 GB on three with
  # blocks of 2e4 rows.
  bytes = function(m, dims, threads) {
    rows <- min(m, brute_block(dims))
    brute <- 8 * (4 * rows * (dims + 1) + 500 * rows)
    8 * m * dims + m * (12 * (dims + 15) + 140) + threads * brute
  },
  build = function(points, plan, progress = function(what) NULL) {
    n <- nrow(points)
    data <- simd_padded(points)
    # Built in parallel, the index depends on the threads' timing.
    threads <- if (isTRUE(plan$reproducible)) 1L else plan$workers$threads
    labels <- build_order(n)
    index <- hnsw_index(data, threads, function(done) {
      progress(sprintf("index %d of %d points", done, n))
    }, labels)
    list(index = index, data = data, labels = labels)
  },
  self = function(index, k, plan, progress = function(what) NULL, order = NULL) {
    hnsw_self(index$index, index$data, k, plan, progress, order, index$labels)
  },
  query = function(index, read, n, k, plan, progress = function(what) NULL, order = NULL,
                   what = "searched", ef = NULL, raw = NULL, tune = TRUE, first = NULL,
                   width = 0L) {
    ef <- max(if (is.null(ef)) k else ef, k)
    if (tune) ef <- query_ef(index, read, n, k, plan, ef, first)
    index$index$setEf(ef)
    local <- is.null(order)
    if (local) order <- seq_len(n)
    found <- hnsw_query(index$index, function(rows) simd_padded(read(rows)), order, k,
                        plan$workers, progress, plan$call, what, at = order,
                        remote = hnsw_remote(ncol(index$data), ef, k, raw, plan$transform,
                                             width, local),
                        labels = index$labels, width = width, kept = plan$kept, local = local)
    hnsw_unpacked(found, k)
  }
)

# The index's answers, with their distances (it gives their squares).
hnsw_unpacked <- function(found, k) {
  found <- unpacked_answers(found, k, "single")
  if (!is.null(found$distances)) found$distances <- sqrt(found$distances)
  found
}

# The breadth of queries of other points, tuned as the points' own search
# is, on a spread sample of the queries against their exact answers among
# the index's points, from `from` up: queries from elsewhere (a placing's
# points between the sketch's) may need another ef than the points' own.
# The target is the plan's recall, or with `first` the share of queries
# whose nearest found is their exact nearest.
# On a pool, with the plan's `kept` (a placing's blocks), the seconds a
# query takes on one thread at that ef go there too (`pace`), so that the
# first wave of the workers is sized from them, as the points' own search's
# is.
query_ef <- function(index, read, n, k, plan, from, first = NULL) {
  size <- if (is.null(first)) recall_sample else nearest_sample
  queries <- simd_padded(read(spread_rows(n, size)))
  tuned <- tune_ef(index$index, index$data, k, first %||% plan$recall, plan$workers,
                   plan$call, index$labels, queries = queries, from = from,
                   nearest = !is.null(first))
  plan$say("  queries: %s %.3f at ef %d, measured on %d of them",
           if (is.null(first)) "recall" else "their nearest found", tuned$recall,
           as.integer(tuned$ef), tuned$sample)
  if (!is.null(plan$workers$pool) && !is.null(plan$kept)) {
    plan$kept$pace <- query_pace(index$index, queries, k, tuned$ef, plan$workers$threads)
  }
  tuned$ef
}

# Seconds a query of `queries` takes on one thread at `ef`, in storage
# order (an upper bound on a worker's pace in locality order).
query_pace <- function(index, queries, k, ef, threads) {
  index$setNumThreads(1L)
  on.exit(index$setNumThreads(threads))
  index$setEf(ef)
  start <- proc.time()[["elapsed"]]
  index$getAllNNs(queries, k)
  max(proc.time()[["elapsed"]] - start, 1e-3) / nrow(queries)
}

# The points' own search: ef tuned on a sample to meet the recall target,
# all points queried in locality order from locality_from points on, and
# those whose query lost its way searched again.
hnsw_self <- function(index, data, k, plan, progress, order = NULL, labels = NULL) {
  workers <- plan$workers
  if (is.null(order)) order <- query_order(data)
  if (nrow(data) >= simd_hint_from && !hnsw_simd()) {
    plan$say(paste(
      "  RcppHNSW runs its scalar distance loop here, as CRAN's and Debian's builds",
      "do; built with its SIMD kernels (`Rscript tools/deps.R --simd` in quorlin's",
      "sources) the search of 1e6 x 30 points took 204 s against 388 s"))
  }
  tuned <- tune_ef(index, data, k, plan$recall, workers, plan$call, labels)
  plan$say("  recall %.3f at ef %d, measured on %d points", tuned$recall, as.integer(tuned$ef),
           tuned$sample)
  if (!tuned$met) {
    exact <- short_of_target(data, k, tuned, plan)
    if (!is.null(exact)) return(exact)
  }
  read <- function(rows) data[rows, , drop = FALSE]
  pace <- if (!is.null(workers$pool)) {
    query_pace(index, read(spread_rows(nrow(data), recall_sample)), k, tuned$ef,
               workers$threads)
  }
  index$setEf(tuned$ef)
  found <- hnsw_unpacked(hnsw_query(index, read, order, k, workers, progress, plan$call,
                                    at = order,
                                    remote = hnsw_remote(ncol(data), tuned$ef, k, width = k),
                                    labels = labels, width = k, pace = pace), k)
  found <- refind_lost(found, data, k, function(rows) {
    index$setEf(ef_limit)
    hnsw_unpacked(hnsw_query(index, read, rows, k, workers, call = plan$call,
                             remote = hnsw_remote(ncol(data), ef_limit, k, width = k),
                             labels = labels, width = k), k)
  }, workers, plan$call)
  c(found, list(recall = tuned$recall, ef = tuned$ef, sample = tuned$sample))
}

# Multiply-adds a thread may spend on a brute force of all points where the
# index misses the recall target at ef_limit: about 100 s of one core of the
# reference BLAS, which does 2e9 a second here (the brute force of the
# recall's sample times it).
exact_fallback_madds <- 2e11

# Where even ef_limit misses the target, all points are searched by brute
# force when that costs at most exact_fallback_madds a thread (the cost
# follows from the points' number and dimensions alone, and is known
# before), which makes the recall 1; elsewhere the search goes on at
# ef_limit and a warning says what it reached. Returns the exact search's
# answer, or NULL.
short_of_target <- function(data, k, tuned, plan) {
  n <- nrow(data)
  madds <- as.double(n) * n * (ncol(data) + 1)
  if (madds <= exact_fallback_madds * plan$workers$threads) {
    plan$say("  below the target %g even at ef %d: searching all %d points by brute force",
             plan$recall, as.integer(tuned$ef), n)
    found <- exact_knn_workers(data, data, k, plan$workers, plan$call, width = k)
    return(c(found, list(recall = 1, ef = NA_integer_, sample = tuned$sample)))
  }
  warn(sprintf(paste(
    "The approximate neighbour search found %.3f of the exact neighbours at its",
    "broadest (ef %d), below `recall` = %g; the brute force of these %s points",
    "would take about %s multiply-adds. Give search = \"exact\", reduce the data",
    "to fewer dimensions (such as a few dozen principal components), or a lower",
    "`recall`."), tuned$recall, as.integer(tuned$ef), plan$recall, count_text(n),
    format(signif(madds, 2))), "quorlin_warning_recall", plan$call)
  NULL
}

# The index's answers for the points read(rows), in the order of `rows`,
# with `width` of their squared distances a row (packed_answers()).
# On several threads in forked processes, one thread each, which share the
# index: each goes on to its next block as soon as its last ends, where the
# threads of one call wait for the slowest at each block's end (at 1e6 x 30
# on 4 threads the queries took 0.83 to 0.90 of the time of threads in
# blocks, bench/notebooks/search.md#query-workers). On one thread, or where R cannot
# fork, in blocks on R's own.
# With `at`, the answers fill the rows `at` of the result instead. On a
# pool (`workers`), its workers load the index from a file saved here once,
# and query it as `remote` (hnsw_remote()) says. The index's item j is row
# labels[j] of the data it was built of (hnsw_index()). With `local`, each
# block is queried in locality order of its own.
hnsw_query <- function(index, read, rows, k, workers, progress = function(what) NULL,
                       call = NULL, what = "searched", at = NULL, remote = NULL,
                       labels = NULL, width = 0L, kept = NULL, local = FALSE,
                       pace = NULL) {
  threads <- workers$threads
  pool <- workers$pool
  n <- length(rows)
  query <- function(r) hnsw_answers(index, read(rows[r]), k, width, labels, local)
  said <- function(done) progress(sprintf("%s %d of %d points", what, done, n))
  # The row numbers and the distances filled apart: no copy to split them.
  head <- if (width > 0) k
  if (!is.null(pool)) {
    remote$context$index <- pool_index_file(index, kept)
    if (is.null(kept)) on.exit(unlink(remote$context$index))
    # Mapped to rows where the answers are made: mapping them all here
    # would hold a second copy of them.
    remote$context$labels <- labels
    raw <- remote$raw %||% read
    remote$read <- function(r) raw(rows[r])
    done <- 0L
    nn <- in_pool(seq_len(n), pool, remote, "approximate", call, target = round_seconds,
                  done = function(r) {
                    done <<- done + length(r)
                    said(done)
                  }, at = at, head = head, kept = kept, pace = pace)
    return(nn)
  }
  if (threads == 1 || .Platform$OS.type == "windows") {
    index$setNumThreads(threads)
    return(in_blocks(n, threads, function(r) {
      nn <- query(r)
      said(r[length(r)])
      nn
    }, width = k + width, at = at, head = head))
  }
  index$setNumThreads(1L)
  on.exit(index$setNumThreads(threads))
  done <- 0L
  in_workers(seq_len(n), query, workers, "approximate", call, target = block_seconds(threads),
             done = function(r) {
               done <<- done + length(r)
               said(done)
             }, at = at, head = head)
}

# The index saved for a pool's workers: with `kept` (an environment that
# queries of one index share, block after block of a placing), saved once
# and kept there, so that the workers load it once; the caller removes it.
pool_index_file <- function(index, kept = NULL) {
  if (!is.null(kept$index)) return(kept$index)
  file <- pool_file(index, function(index, path) index$save(path))
  if (!is.null(kept)) kept$index <- file
  file
}

# How the workers of a pool query an index of `dims` columns at `ef`: the
# points as read() gives them, or on disk as `raw` gives them, unread, to
# be read and scaled by `transform` there.
hnsw_remote <- function(dims, ef, k, raw = NULL, transform = NULL, width = 0L,
                        local = FALSE) {
  list(run = remote_hnsw, raw = raw,
       context = list(dims = dims, ef = ef, k = k, width = width, local = local,
                      transform = if (!is.null(raw)) transform))
}

# The workers' side of hnsw_remote(): the index loaded once a worker.
remote_hnsw <- function(block, context) {
  index <- pool_load(context$index, function(path) {
    methods::new(RcppHNSW::HnswL2, context$dims, path)
  })
  index$setNumThreads(1L)
  index$setEf(context$ef)
  x <- prepared(block, context)
  if (ncol(x) < context$dims) x <- cbind(x, matrix(0, nrow(x), context$dims - ncol(x)))
  hnsw_answers(index, x, context$k, context$width, context$labels, isTRUE(context$local))
}

# The index's k nearest items to the rows of `x`, as rows of its data,
# with `width` of their squared distances; with `local`, queried in a
# locality order of the rows, and answered in theirs (each query's answer
# does not depend on the others').
hnsw_answers <- function(index, x, k, width = 0L, labels = NULL, local = FALSE) {
  if (local && nrow(x) >= block_locality_from) {
    into <- locality_order(x)
    found <- hnsw_answers(index, x[into, , drop = FALSE], k, width, labels)
    found[into, ] <- found
    return(found)
  }
  if (width == 0) return(as_rows(index$getAllNNs(x, k), labels))
  found <- index$getAllNNsList(x, k, TRUE)
  packed_answers(as_rows(found$item, labels), found$distance, width, "single")
}

# An HNSW index of the rows of `data`, built in blocks, the rows added in
# the order `labels`, so that item j of the index is row labels[j];
# progress() is handed the number of points in the index after each.
hnsw_index <- function(data, threads, progress = function(done) NULL,
                       labels = seq_len(nrow(data))) {
  index <- methods::new(RcppHNSW::HnswL2, ncol(data), nrow(data), hnsw_m, hnsw_ef_construction)
  index$setNumThreads(threads)
  in_blocks(nrow(data), threads, function(rows) {
    index$addItems(data[labels[rows], , drop = FALSE])
    progress(rows[length(rows)])
  })
  index
}

# The order rows go into the index: that of their multiples of the silver
# ratio's fraction, which no storage order shares (groups one after the
# other, or kinds taking turns), as a random order would not either, and
# drawing no random numbers. Built in the data's order, 40 groups of 1500
# stored one after the other gave a recall of 0.878 at ef 240, against
# 0.996 for the same rows shuffled (bench/notebooks/search.md#build-permuted).
# The recall's sample takes the golden ratio's (spread_rows()), so that it
# is not the first points built either.
build_order <- function(n) order((seq_len(n) * 0.4142135623730951) %% 1)

# An index's answers, its item numbers, as row numbers of its data.
as_rows <- function(nn, labels) {
  if (is.null(labels)) return(nn)
  nn[] <- labels[nn]
  nn
}

# hnswlib's SIMD kernels work on columns 16 at a time: where they run, zero
# columns, which change no distance, make up the last 16.
simd_padded <- function(x) {
  pad <- if (hnsw_simd()) (16 - ncol(x) %% 16) %% 16 else 0
  if (pad > 0) cbind(x, matrix(0, nrow(x), pad)) else x
}

# The rows are distinct, so every query should find its own point first. A
# query that did not find it lost its way in the index (HNSW can, between
# groups far apart, and then answers with another group's points), and so
# did one whose answer other answers contradict (contradicted()): those
# points are searched again at the broadest ef, and by brute force where
# that fails too. The brute force's answers can contradict others' in
# turn, which go to the brute force then: a far group's points that lost
# their way list the one point of the group that HNSW reaches.
# `found` holds the answers and their distances, as does broader(rows).
refind_lost <- function(found, data, k, broader, workers, call = NULL) {
  lost_of <- function(found, rows) {
    rows[rowSums(found$nn[rows, , drop = FALSE] == rows) == 0]
  }
  lost <- union(lost_of(found, seq_len(nrow(found$nn))), contradicted(found))
  if (!length(lost)) return(found)
  found <- answers_into(found, lost, broader(lost))
  still <- union(lost_of(found, lost), contradicted(found))
  done <- integer()
  while (length(still)) {
    found <- answers_into(found, still, exact_knn_workers(data, data[still, , drop = FALSE], k,
                                                          workers, call, width = k))
    done <- c(done, still)
    still <- setdiff(contradicted(found), done)
  }
  found
}

# Where another point's answer lists a point at less than this share of
# that point's distance to its nearest other found, the point's own answer
# lacks it. At parity plain misses of an approximate search count too (258
# points of a sketch of 1e5 from the mixture, each searched again at
# ef_limit); at a half, only the point whose query lost its way.
contradicted_share <- 0.5

# The rows whose answer other answers contradict. HNSW can reach one point
# of a far, compact group from the rest and none of the group from it (its
# links lead only out): its answer then holds itself and the rest's
# points, while the group's answers list it, near. At 1e6 with a sketch of
# 1e5 such a point lost a group of 500 in three runs of 100: the queries
# from the group found it first and the rest's points after it
# (bench/notebooks/sketch.md#islands-gateway). The distances are the
# search's own, the same both ways.
contradicted <- function(found) {
  nn <- found$nn
  k <- ncol(nn)
  if (k < 2 || is.null(found$distances)) return(integer())
  reach <- contradicted_share * found$distances[, 2]
  wrong <- logical(nrow(nn))
  for (column in seq.int(2, k)) {
    to <- nn[, column]
    wrong[to[found$distances[, column] < reach[to]]] <- TRUE
  }
  which(wrong)
}

# The smallest ef whose recall on a sample of the points meets `target`:
# the share of their exact k nearest (found by brute force) that the index
# finds, counted by distance (a neighbour as near as the k-th exact one
# counts, so that ties among equal distances do not drive ef up), less 1.28
# standard errors, so that the recall over all points meets it too, nine
# times in ten. A query that did not find its own point is searched again
# after the tuning (refind_lost()) and counts as found. ef grows from k by a
# quarter at a time until the target is met (or ef_limit reached), then
# three halvings of the last step close in on the least ef that meets it.
# With `queries`, a sample of other points (the placing's), ef is tuned on
# their exact k nearest among the points, from `from` up, with no point
# of their own to lose; with `nearest`, on the share whose nearest found
# is as near as their exact nearest.
tune_ef <- function(index, data, k, target, workers, call = NULL,
                    labels = NULL, queries = NULL, from = k, nearest = FALSE) {
  self <- is.null(queries)
  sample <- if (self) spread_rows(nrow(data), recall_sample) else 0L
  if (self) queries <- data[sample, , drop = FALSE]
  exact <- exact_knn_workers(data, queries, k, workers, call)$nn
  distance <- function(nn) {
    matrix(rowSums((queries[row(nn), , drop = FALSE] - data[nn, , drop = FALSE])^2), nrow(nn))
  }
  kth <- distance(exact[, if (nearest) 1 else k, drop = FALSE])[, 1]
  recall_at <- function(ef) {
    index$setEf(ef)
    found <- as_rows(index$getAllNNs(queries, k), labels)
    shares <- distance_recall(distance(if (nearest) found[, 1, drop = FALSE] else found), kth)
    if (self) shares[rowSums(found == sample) == 0] <- 1
    error <- if (length(shares) > 1) stats::sd(shares) / sqrt(length(shares)) else 0
    list(recall = mean(shares), met = mean(shares) - 1.28 * error >= target)
  }
  low <- NA
  ef <- max(k, from)
  at <- recall_at(ef)
  while (!at$met && ef < ef_limit) {
    low <- ef
    ef <- min(ef_limit, ceiling(ef * 1.25))
    at <- recall_at(ef)
  }
  for (step in 1:3) {
    if (is.na(low) || !at$met || ef - low < 2) break
    middle <- floor((low + ef) / 2)
    at_middle <- recall_at(middle)
    if (at_middle$met) {
      ef <- middle
      at <- at_middle
    } else {
      low <- middle
    }
  }
  list(ef = ef, recall = at$recall, sample = nrow(queries), met = at$met)
}

# `count` rows spread over 1 to n with no pattern a row order can share:
# those whose multiple of the golden ratio falls nearest above a whole
# number. Rows in the order of groups, or alternating between kinds, are
# then sampled as a random sample would, with no random numbers drawn.
spread_rows <- function(n, count) {
  if (n <= count) return(seq_len(n))
  spread <- function(rows) (rows * 0.6180339887498949) %% 1
  # The multiples spread evenly, so the `count` least lie below about
  # count / n: gathered in blocks below twice that, not ordering all n
  # (190 MB at 1e7).
  below <- 2 * count / n
  repeat {
    near <- unlist(lapply(row_blocks(n, 2^20), function(rows) rows[spread(rows) < below]))
    if (length(near) >= count || below >= 1) break
    below <- below * 2
  }
  sort(near[order(spread(near))][seq_len(count)])
}

# For each row of squared distances `found`, the share no farther than the
# row's k-th exact squared distance `kth`, allowing for the rounding of the
# index's single precision.
distance_recall <- function(found, kth) {
  rowSums(found <= kth * (1 + 2^-20)) / ncol(found)
}

# Whether the installed RcppHNSW runs hnswlib's SIMD kernels, measured once
# a session (in about a quarter of a second): queries over 256 columns cost
# about three times those over 16 with the scalar loop of CRAN's and
# Debian's builds, and well under twice with the kernels, which take 16
# columns at a time.
hnsw_simd <- function() {
  if (is.null(search_state$simd)) search_state$simd <- measure_simd()
  search_state$simd
}

search_state <- new.env(parent = emptyenv())

measure_simd <- function(n = 1000, rounds = 3) {
  if (!requireNamespace("RcppHNSW", quietly = TRUE)) return(FALSE)
  # Spread points, made without drawing random numbers.
  x <- matrix(sin(seq_len(n * 256) * 0.7071), n)
  cost <- function(dims) {
    index <- methods::new(RcppHNSW::HnswL2, dims, n, 8, 16)
    index$addItems(x[, seq_len(dims)])
    index$setEf(400)
    start <- proc.time()[["elapsed"]]
    index$getAllNNs(x[seq_len(400), seq_len(dims)], 10)
    proc.time()[["elapsed"]] - start
  }
  ratios <- vapply(seq_len(rounds), function(i) cost(256) / max(cost(16), 1e-4), numeric(1))
  stats::median(ratios) < 2
}

# An order of the rows in which near points come close: by the nearest of
# `branches` k-means centres fitted on an evenly spaced sample, then by the
# nearest of as many centres within that one, then along a fixed
# direction. Two levels of 16 cost an eighth of one level of 256 distances.
# The rows are taken as transform() makes them, a block at a time, so that
# the order is that of the values the search compares, with no copy of all
# of them. Draws no random numbers.
locality_order <- function(data, transform = identity, sample = 2e4, branches = 16) {
  n <- nrow(data)
  picked <- transform(data[evenly(n, sample), , drop = FALSE])
  coarse <- centres_of(picked, branches)
  top <- nearest_centre(data, coarse, transform)
  top_picked <- nearest_centre(picked, coarse)
  fine <- integer(n)
  for (g in seq_len(nrow(coarse))) {
    rows <- which(top == g)
    if (!length(rows)) next
    local <- centres_of(picked[top_picked == g, , drop = FALSE], branches)
    if (!nrow(local)) local <- coarse[g, , drop = FALSE]
    fine[rows] <- nearest_centre(data[rows, , drop = FALSE], local, transform)
  }
  direction <- cos(seq_len(ncol(data)) * 2.4)
  along <- numeric(n)
  for (rows in row_blocks(n)) {
    along[rows] <- drop(transform(data[rows, , drop = FALSE]) %*% direction)
  }
  ordered <- order(top, fine, along, method = "radix")
  # The rows copied above, as many values as the data, are garbage now:
  # left to the collector's timing, they raised the peak of a sketch's
  # placing at 1e6 x 30 by 114 MB, when its answers came.
  collect_garbage(length(data))
  ordered
}

# The order the index is queried in: locality order for large data.
query_order <- function(data, transform = identity) {
  n <- nrow(data)
  if (n >= locality_from) locality_order(data, transform) else seq_len(n)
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
nearest_centre <- function(x, centres, transform = identity) {
  if (nrow(centres) == 1) return(rep(1L, nrow(x)))
  half <- rowSums(centres^2) / 2
  nearest <- integer(nrow(x))
  for (rows in row_blocks(nrow(x))) {
    score <- tcrossprod(transform(x[rows, , drop = FALSE]), centres) -
      rep(half, each = length(rows))
    nearest[rows] <- max.col(score, ties.method = "first")
  }
  nearest
}
