# The exact search: RANN's kd-tree, queried in rounds of a few seconds so
# that Ctrl-C is answered and progress reported. Each round runs in forked
# processes that share the data, one per thread: there a failure of the
# kd-tree's C++ code (which would abort R itself) ends one process, and the
# search with an error. The result does not depend on the rounds or the
# threads: each query is answered on the same tree.

# The backend: the index is the points themselves, as each round builds
# its tree again (in a small share of the round's time).
exact_search <- list(
  label = "exact (RANN)", package = "RANN", precision = "double", ordered = FALSE,
  # Bytes beyond the data: the scaled copy of the points, and the copy RANN
  # makes in each worker.
  bytes = function(m, dims, threads) 8 * m * dims + threads * (8 * m * dims + 16 * m),
  build = function(points, plan, progress = function(what) NULL) points,
  self = function(index, k, plan, progress = function(what) NULL, order = NULL) {
    found <- exact_neighbours(index, k, plan$workers, progress, plan$call, width = k)
    c(unpacked_answers(found, k, "double"), recall = 1)
  },
  query = function(index, read, n, k, plan, progress = function(what) NULL, order = NULL,
                   what = "searched", ef = NULL, raw = NULL, tune = TRUE, first = NULL,
                   width = 0L) {
    found <- exact_neighbours(index, k, plan$workers, progress, plan$call, queries = read,
                              n = n, what = what, raw = raw,
                              transform = plan$transform, width = width)
    unpacked_answers(found, k, "double")
  }
)

# Values (points times columns) up to which the exact search runs in this
# process, in one call: well under a second for the kd-tree.
exact_in_process <- 5e5

# `queries` gives the points whose neighbours in `data` are sought, `n` of
# them, by row number; by default the rows of `data` itself. On `workers`
# (workers_of()) that are a pool, they read `data` from a file, and get
# each block's row numbers, or its points. Points on disk come as
# `raw(rows)` gives them, unread, for the worker to read and scale by
# `transform`, and in their own order, which reads the file front to back.
# The answers come with `width` distances a row, as packed_answers() packs
# them.
exact_neighbours <- function(data, k, workers, progress = function(what) NULL,
                             call = NULL, queries = NULL, n = nrow(data), what = "searched",
                             in_process = exact_in_process, raw = NULL,
                             transform = NULL, width = 0L) {
  self <- is.null(queries)
  if (self) queries <- function(rows) data[rows, , drop = FALSE]
  query <- function(rows) kd_answers(data, queries(rows), k, width)
  if (is.null(raw) && at_once(workers, max(n, nrow(data)) * as.double(ncol(data)), in_process)) {
    nn <- query(seq_len(n))
    progress(sprintf("%s %d of %d points", what, n, n))
    return(nn)
  }
  # Rows in a fixed stride through the data, so that each round holds
  # cheap and costly queries alike, wherever the data keeps them.
  order <- if (is.null(raw)) order((seq_len(n) * 0.6180339887498949) %% 1) else seq_len(n)
  if (!is.null(workers$pool)) {
    remote <- exact_remote(data, k, width, if (self) identity else raw %||% queries,
                           if (!is.null(raw)) transform)
    on.exit(unlink(remote$context$data))
    return(exact_waves(n, order, query, workers, remote, progress, what, call, width, k))
  }
  # The row numbers and the distances' bits apart: no copy to split them.
  store <- answer_store(n, seq_len(n), if (width > 0) k)
  # A round of one query per thread times the tree's building.
  size <- workers$threads
  build <- NA
  done <- 0L
  while (done < n) {
    rows <- order[seq.int(done + 1L, min(n, done + size))]
    start <- proc.time()[["elapsed"]]
    store$put(rows, in_workers(rows, query, workers, "exact", call))
    elapsed <- proc.time()[["elapsed"]] - start
    done <- done + length(rows)
    progress(sprintf("%s %d of %d points", what, done, n))
    if (is.na(build)) build <- elapsed
    # Each round builds the tree again: rounds long against the building.
    size <- min(n, next_block(size, elapsed - build, length(rows),
                              max(round_seconds, 4 * build), workers$threads))
  }
  store$value()
}

# The exact search on a pool, in waves that the pool's runner sizes to its
# own cost (in_pool()): rounds timed against the tree's building would
# each cost a wave, and on a BatchtoolsParam a wave takes seconds (an exact
# search of 1.2e5 x 5 on 4 workers took 92.2 s so, 59.8 s in waves, 8.4 s
# on one thread: bench/pipeline/exact-pool.R). Row i of the answers is that
# of row order[i].
exact_waves <- function(n, order, query, workers, remote, progress, what, call, width, k) {
  reading <- remote$read
  remote$read <- function(r) reading(order[r])
  done <- 0L
  in_workers(seq_len(n), function(r) query(order[r]), workers, "exact", call,
             target = round_seconds, at = order, head = if (width > 0) k, remote = remote,
             done = function(r) {
               done <<- done + length(r)
               progress(sprintf("%s %d of %d points", what, done, n))
             })
}

# Whether a search of `values` (points times columns) runs at once in this
# process. A small search on one thread does: rounds cost more than it
# (33,992 x 6: 1.58 s so, 1.77 s in rounds), and RANN's copy of so little
# data cannot run out of memory. On more threads the forks win even on
# small data (0.65 s on 4; 2000 x 10: 0.09 s against 0.11). A pool's waves
# cost more than such a search. Points on disk are read a round at a time
# even so.
at_once <- function(workers, values, in_process = exact_in_process) {
  (workers$threads == 1 || !is.null(workers$pool)) && values <= in_process
}

# The workers' side of the exact search on a pool: `data` saved to a file
# they read, the queries as `read` gives them for a block of rows.
exact_remote <- function(data, k, width, read, transform = NULL) {
  list(run = remote_exact, read = read,
       context = list(data = pool_file(data), k = k, width = width, transform = transform))
}

# The workers' side of the exact search: the file's data, and a block of
# its row numbers or of other points.
remote_exact <- function(block, context) {
  data <- pool_load(context$data)
  queries <- if (is.numeric(block) && is.null(dim(block))) {
    data[block, , drop = FALSE]
  } else {
    prepared(block, context)
  }
  kd_answers(data, queries, context$k, context$width)
}

# The kd-tree's answers for `queries`, with `width` of their distances.
kd_answers <- function(data, queries, k, width = 0L) {
  found <- RANN::nn2(data, queries, k = k)
  packed_answers(found$nn.idx, found$nn.dists, width, "double")
}
