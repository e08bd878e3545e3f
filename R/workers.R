# Where a call's parallel work runs: one value, made once from `threads`
# and `BPPARAM` (as_workers()), and one verb, in_workers(), that runs
# blocks of rows on its runner and fills their answers by row, in forked
# processes that share this process's memory (runner-forks.R) or on a
# BiocParallel back-end's workers (runner-pool.R); in_blocks() runs blocks
# on R's own thread (runner-process.R). Each block is a chance to answer Ctrl-C and
# report progress; a worker that fails, is killed or is stopped ends the
# call, and no worker outlives it.

# The workers of a call, made once from `threads` and `BPPARAM`: the pool
# of `BPPARAM` with its workers standing for the threads (as many as the
# cores, for what runs in this process on threads), or `threads`.
as_workers <- function(threads, BPPARAM, threads_given = FALSE, call = NULL) {
  pool <- as_pool(BPPARAM, threads_given, call)
  if (!is.null(pool)) {
    return(workers_of(min(BiocParallel::bpnworkers(pool), available_cores()), pool))
  }
  workers_of(as_threads(threads, call = call))
}

# What runs a call's parallel work (in_workers()): `threads` forked
# processes, or the workers of `pool`, a BPPARAM; `threads` are also those
# of what runs in this process (RcppHNSW's own).
workers_of <- function(threads = 1L, pool = NULL) {
  structure(list(threads = as.integer(threads), pool = pool), class = "quorlin_workers")
}

# What runs the parallel work, for progress lines.
workers_label <- function(workers) {
  if (!is.null(workers$pool)) return(sprintf("on `BPPARAM` (%s)", pool_label(workers$pool)))
  threads <- workers$threads
  sprintf("%d thread%s", threads, if (threads == 1) "" else "s")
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
