# The runtime the searches share: blocks of a few seconds on R's own
# thread, and a pool of forked processes that take blocks in turn. Each
# block is a chance to answer Ctrl-C and report progress; a worker that
# fails, is killed or is stopped ends the call, and no worker outlives it.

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

# Runs step() on consecutive blocks of 1 to n, each sized from the time the
# one before took. RcppHNSW splits a block into one run of rows a thread,
# but into one run fewer than threads where they do not divide it evenly:
# blocks are whole multiples of the threads. With `width`, each block's
# result (an integer matrix of `width` columns) goes to an answer_store()
# of `at` and `head`, whose answers are returned.
in_blocks <- function(n, threads, step, first = 1e4, target = block_seconds(threads),
                      width = NULL, at = NULL, head = NULL) {
  store <- if (!is.null(width)) answer_store(n, at %||% seq_len(n), head)
  size <- first - first %% threads
  done <- 0L
  while (done < n) {
    rows <- seq.int(done + 1L, min(n, done + size))
    start <- proc.time()[["elapsed"]]
    value <- step(rows)
    if (!is.null(store)) store$put(rows, value)
    done <- done + length(rows)
    size <- next_block(size, proc.time()[["elapsed"]] - start, length(rows), target = target,
                       least = 1000L)
    size <- size - size %% threads
  }
  if (!is.null(store)) store$value()
}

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

# Runs query() on `rows` in forked processes that share the data, at most
# `threads` at a time, and binds their results in the order of `rows`;
# every process must give its block, or the search fails. The blocks are
# one a thread; with `target`, they take about `target` seconds each and
# each process that ends makes way for the next block, so that no thread
# waits for the slowest, and done() is handed each block's rows as it ends.
# Where R cannot fork, on R's own thread; with a `pool` (a BPPARAM), on its
# workers, by `remote` (in_pool()). With `at` (a permutation of
# `rows`, which are then 1 to n), the answer for rows[i] goes to row at[i],
# in one matrix made here: each block's result fills its own rows as it
# arrives, where binding all blocks at the end would hold the answers
# twice, and the rows are put in place column by column at the end. Rows
# in the order of `rows` meanwhile, so that each block writes the pages of
# its own rows only: the workers share the parent's pages, and a write to
# a page they share copies it. With `at`, `head` splits the answers as
# in_blocks() does.
in_workers <- function(rows, query, threads, search, call = NULL, target = NULL,
                       done = function(rows) NULL, first = 1000L, at = NULL,
                       task = paste(search, "neighbour search"), unit = "points",
                       pool = NULL, remote = NULL, head = NULL) {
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
  threads <- min(threads, length(rows))
  fail <- function(slot, block, why) {
    abort(sprintf(paste(
      "The %s failed: worker %d of %d (%d %s) %s.",
      "Try again with fewer `threads`, or with `threads = 1`."),
      task, slot, threads, length(block), unit, why), "quorlin_error_search", call)
  }
  in_forks(rows, query, threads, store, fail, target, done, first)
  store$value()
}

# in_workers()'s loop: blocks of `rows` started in forked processes as
# slots free, their results checked and handed to `store` as they end.
in_forks <- function(rows, query, threads, store, fail, target = NULL,
                     done = function(rows) NULL, first = 1000L) {
  count <- length(rows)
  blocks <- list()
  if (is.null(target)) blocks <- split(rows, ceiling(seq_along(rows) / (count / threads)))
  size <- min(first, ceiling(count / threads))
  jobs <- list()
  slot <- integer()
  started <- numeric()
  taken <- 0L
  running <- integer()
  # Whatever happens, an interrupt included, no worker outlives the call.
  on.exit(end_workers(jobs[running]))
  while (taken < count || length(running)) {
    while (length(running) < threads && taken < count) {
      i <- length(jobs) + 1L
      if (!is.null(target)) {
        # Blocks shrink towards the end, so that the processes end together.
        blocks[[i]] <- rows[taken + seq_len(max(1L, min(size, ceiling((count - taken) / threads))))]
      }
      taken <- taken + length(blocks[[i]])
      slot[i] <- setdiff(seq_len(threads), slot[running])[1]
      jobs[[i]] <- fork_block(query, blocks[[i]], function(why) fail(slot[i], blocks[[i]], why))
      started[i] <- proc.time()[["elapsed"]]
      running <- c(running, i)
    }
    # A lost worker is reported below, by the block it left without a
    # result, so parallel's own warning about it is not passed on.
    got <- suppressWarnings(parallel::mccollect(jobs[running], wait = FALSE, timeout = 0.2))
    pids <- vapply(jobs[running], function(job) job$pid, integer(1))
    for (pid in names(got)) {
      i <- running[match(as.integer(pid), pids)]
      running <- setdiff(running, i)
      block <- blocks[[i]]
      store$put(block, checked_result(got[[pid]], block, function(why) fail(slot[i], block, why)),
                i)
      if (!is.null(target)) {
        size <- next_block(length(block), proc.time()[["elapsed"]] - started[i], length(block),
                           target = target, least = first)
      }
      done(block)
    }
    for (i in running) {
      if (stopped(jobs[[i]]$pid)) {
        fail(slot[i], blocks[[i]], "was stopped (by a signal such as SIGSTOP) and was ended")
      }
    }
  }
}

# query(block) started in a forked process; its error comes back as text.
fork_block <- function(query, block, fail) {
  tryCatch(parallel::mcparallel(
    tryCatch(query(block), error = function(e) {
      structure(conditionMessage(e), class = "quorlin_worker_error")
    }), mc.set.seed = FALSE, silent = TRUE),
    error = function(e) fail(paste("could not start:", conditionMessage(e))))
}

# A forked block's result, or fail(why) where it brought none.
checked_result <- function(result, block, fail) {
  if (is.matrix(result) && nrow(result) == length(block)) return(result)
  if (inherits(result, "quorlin_worker_error") || inherits(result, "try-error")) {
    fail(worker_failure(trimws(unclass(result))))
  }
  fail(paste("ended without a result; it was killed, for example by the",
             "system for lack of memory"))
}

# Why a worker's block failed, from its error's message.
worker_failure <- function(text) {
  if (grepl("bad_alloc|cannot allocate", text)) {
    paste("ran out of memory:", text)
  } else {
    paste("failed:", text)
  }
}

# Kills the workers still running and reaps them.
end_workers <- function(jobs) {
  if (!length(jobs)) return(invisible())
  for (job in jobs) tools::pskill(job$pid, tools::SIGKILL)
  invisible(suppressWarnings(parallel::mccollect(jobs, wait = TRUE)))
}

# Whether a process is stopped, where Linux tells it.
stopped <- function(pid) {
  stat <- suppressWarnings(tryCatch(readLines(sprintf("/proc/%d/stat", pid), warn = FALSE),
                                    error = function(e) ""))
  state <- sub("^.*\\) ([A-Za-z]).*$", "\\1", stat[1])
  identical(state, "T") || identical(state, "t")
}
