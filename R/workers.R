# The runtime the searches share: one verb, in_workers(), that runs blocks
# of rows on a runner and fills their answers by row, in forked processes
# that share this process's memory (runner-forks.R) or on a BiocParallel
# back-end's workers (runner-pool.R); in_blocks() runs blocks on R's own
# thread (runner-process.R). Each block is a chance to answer Ctrl-C and
# report progress; a worker that fails, is killed or is stopped ends the
# call, and no worker outlives it.

# Seconds of work between two chances to answer Ctrl-C and report progress.
round_seconds <- 2

# The size of the next block of a loop that should take `target` seconds a
# block: from the time per item so far, growing at most fourfold.
next_block <- function(size, elapsed, items, target = round_seconds, least = 1L) {
  per_item <- max(elapsed, 1e-3) / max(items, 1)
  as.integer(max(least, min(4 * size, target / per_item)))
}

# Seconds of work a block. Each block ends with the threads waiting for the
# slowest, so on several threads blocks run longer: at 1e6 x 30 on 4
# threads blocks of 4 s took 0.90 of the build's and 0.82 to 0.89 of the
# queries' time of blocks of 1 s, and 0.92 to 0.96 of the build's time of
# blocks of 2 s (bench/notebooks/search.md#search-blocks and
# #build-blocks). One thread waits for none, and answers Ctrl-C sooner in
# blocks of 2 s.
# Queries in worker processes (hnsw_query()) wait for none either; there a
# block's length only weighs the forks against the last blocks' spread.
block_seconds <- function(threads) if (threads > 1) 4 else round_seconds

# Where a runner's answers go as its blocks arrive, in any order: each
# block's rows (of 1 to `count`) fill rows of one integer matrix, made at
# the first block, the answer for row i going to row at[i] at the end (a
# column at a time, so that the move holds one column more, not a copy);
# without `at`, the blocks are bound in the order of their numbers. With
# `head`, the first `head` columns and the rest fill two matrices, given
# as answers_parts(), so that splitting them costs no copy of either. The
# matrices live in this closure, where they change in place (a matrix in
# an environment that another function fills is copied at every block).
answer_store <- function(count, at = NULL, head = NULL) {
  found <- list()
  into <- NULL
  rest <- NULL
  put <- function(block, result, number = length(found) + 1L) {
    if (is.null(at)) {
      found[[number]] <<- result
      return(invisible())
    }
    if (is.null(into)) {
      into <<- matrix(0L, count, head %||% ncol(result))
      rest <<- matrix(0L, count, if (is.null(head)) 0L else ncol(result) - head)
    }
    if (is.null(head)) {
      into[block, ] <<- result
    } else {
      into[block, ] <<- result[, seq_len(head), drop = FALSE]
      rest[block, ] <<- result[, -seq_len(head), drop = FALSE]
    }
    invisible()
  }
  value <- function() {
    if (is.null(at)) return(do.call(rbind, found))
    if (!identical(at, seq_len(count))) {
      # Each column moved leaves a column's copy for R's collector: 30 of
      # them held as much again as the answers, 1.2 GB at 1e7 points.
      for (j in seq_len(ncol(into))) {
        into[at, j] <<- into[, j]
        if (j %% 8 == 0) collect_garbage(8 * count)
      }
      for (j in seq_len(ncol(rest))) rest[at, j] <<- rest[, j]
    }
    answers <- if (is.null(head)) into else answers_parts(into, rest)
    # The store keeps no reference to them.
    into <<- NULL
    rest <<- NULL
    answers
  }
  list(put = put, value = value)
}

# Runs query() on `rows` on `workers` (workers_of()), and binds their
# results in the order of `rows`; every block must come back, or the search
# fails. In forked processes that share the data, at most the workers'
# threads at a time; where R cannot fork, on R's own thread; on a pool (a
# BPPARAM), on its workers, by `remote` (in_pool()). The blocks are one a
# thread; with `target`, they take about `target` seconds each and each
# process that ends makes way for the next block, so that no thread waits
# for the slowest, and done() is handed each block's rows as it ends. With `at` (a permutation of
# `rows`, which are then 1 to n), the answer for rows[i] goes to row at[i],
# in one matrix made here: each block's result fills its own rows as it
# arrives, where binding all blocks at the end would hold the answers
# twice, and the rows are put in place column by column at the end. Rows
# in the order of `rows` meanwhile, so that each block writes the pages of
# its own rows only: the workers share the parent's pages, and a write to
# a page they share copies it. With `at`, `head` splits the answers as
# in_blocks() does.
in_workers <- function(rows, query, workers, search, call = NULL, target = NULL,
                       done = function(rows) NULL, first = 1000L, at = NULL,
                       task = paste(search, "neighbour search"), unit = "points",
                       remote = NULL, head = NULL) {
  pool <- workers$pool
  if (!is.null(pool)) {
    # Without a remote form, query() goes to the workers with what it holds.
    if (is.null(remote)) {
      remote <- list(run = function(block, context) query(block), read = identity)
    }
    return(in_pool(rows, pool, remote, search, call, target, done, first, at, task, unit,
                   head))
  }
  store <- answer_store(length(rows), at, head)
  if (.Platform$OS.type == "windows") {
    store$put(seq_along(rows), query(rows))
    return(store$value())
  }
  in_forks(rows, query, workers$threads, store, task, unit, call, target, done, first)
  store$value()
}

# Why a worker's block failed, from its error's message.
worker_failure <- function(text) {
  if (grepl("bad_alloc|cannot allocate", text)) {
    paste("ran out of memory:", text)
  } else {
    paste("failed:", text)
  }
}
