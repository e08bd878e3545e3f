# Work on a BiocParallel back-end's workers (`BPPARAM`), which may share no
# memory with this process (SnowParam, BatchtoolsParam, on Windows or other
# machines). Each search saves what every worker needs (the HNSW index, or
# the points a kd-tree or brute force searches among) to one file, which
# the workers read once and keep (pool.R); each block then carries only its
# points, or their row numbers, and brings back only its answers. The
# blocks go in waves of one a worker, so that Ctrl-C is answered and
# progress reported between waves. A block that fails, a worker that is
# lost, ends the call.

# Runs remote$run(remote$read(block), remote$context) for blocks of `rows`
# on the pool's workers, and binds the answers in the order of `rows` (with
# `at`, the answer for rows[i] goes to row at[i]), as in_workers() does.
# Blocks are one a worker; with `target`, each wave's blocks are sized to
# take about `target` seconds, from the last wave's time, beginning at
# `first` rows (or as many as `pace`, a row's seconds, or the pace `kept`
# holds, says fill a wave), or where the last call that shared `kept` left
# off (the blocks of a placing: each would otherwise start small again).
in_pool <- function(rows, pool, remote, search, call = NULL, target = NULL,
                    done = function(rows) NULL, first = 1000L, at = NULL,
                    task = paste(search, "neighbour search"), unit = "points", head = NULL,
                    kept = NULL, pace = NULL) {
  workers <- BiocParallel::bpnworkers(pool)
  count <- length(rows)
  if (!is.null(target)) target <- max(target, wave_latencies * pool_latency(pool))
  pace <- pace %||% kept$pace
  size <- if (is.null(target)) ceiling(count / workers) else
    min(kept$size %||% first_wave(first, pace, target - pool_latency(pool)),
        ceiling(count / workers))
  store <- answer_store(count, at, head)
  taken <- 0L
  while (taken < count) {
    # The wave's rows shared evenly, so that the last wave ends together.
    wave <- taken + seq_len(min(count - taken, workers * size))
    blocks <- unname(split(rows[wave], ceiling(seq_along(wave) / (length(wave) / workers))))
    taken <- taken + length(wave)
    start <- proc.time()[["elapsed"]]
    answers <- pool_wave(blocks, pool, remote, task, unit, call)
    for (b in seq_along(blocks)) {
      block <- blocks[[b]]
      result <- answers[[b]]
      if (!is.matrix(result) || nrow(result) != length(block)) {
        pool_fail(pool, task, sprintf("a block of %d %s came back without its answers",
                                      length(block), unit), call)
      }
      store$put(block, result)
      done(block)
    }
    # The wave's answers, and the back-end's copies of them, go before the
    # next wave's come: left to R's collector, the parent's peak grew by
    # 470 MB over the waves of 1e7 points on a BatchtoolsParam.
    cells <- sum(lengths(answers))
    rm(answers)
    collect_garbage(cells)
    if (!is.null(target)) {
      longest <- max(lengths(blocks))
      size <- next_block(longest, proc.time()[["elapsed"]] - start, longest, target = target,
                         least = first)
      # Only a whole wave measures the pace: a short one is mostly overhead.
      if (!is.null(kept) && longest >= (kept$size %||% first)) kept$size <- size
    }
  }
  store$value()
}

# Rows a worker's first wave takes: `first`, or where the pace of a query
# is known (seconds a row), as many as fill `seconds`. Waves grow at most
# fourfold, and each costs the pool's latency: from 1,000 rows, a placing
# of 1e7 points on a BatchtoolsParam of 4 took six waves and 85 s to reach
# its pace.
first_wave <- function(first, pace, seconds) {
  if (is.null(pace)) return(first)
  as.integer(max(first, min(.Machine$integer.max, floor(seconds / pace))))
}

# One wave: a block a worker, each block read here and sent with the
# search's context.
pool_wave <- function(blocks, pool, remote, task, unit, call = NULL) {
  items <- lapply(blocks, function(block) {
    list(run = remote$run, block = remote$read(block), context = remote$context)
  })
  pool_map(items, remote_call, pool, task, sprintf("a block of %d %s", lengths(blocks), unit),
           call)
}

# A block and all the worker needs for it travel as one item: a
# BatchtoolsParam keeps the extra arguments of its first bplapply() for
# the next ones.
remote_call <- function(item) item$run(item$block, item$context)

# fun(item, ...) for each of `items` on the pool's workers; `what` names
# each item in the error that a failure ends the call with. Some back-ends
# draw random numbers of their own (a BatchtoolsParam seeds each batch):
# the caller's stream is left as it was, so that a seed gives the same
# answers on any back-end.
pool_map <- function(items, fun, pool, task, what, call = NULL) {
  state <- random_state()
  on.exit(restore_random_state(state))
  failure <- NULL
  answers <- tryCatch(BiocParallel::bplapply(items, fun, BPPARAM = pool),
                      error = function(e) failure <<- e)
  if (is.null(failure)) return(answers)
  if (inherits(failure, "bplist_error")) {
    results <- BiocParallel::bpresult(failure)
    bad <- which(vapply(results, function(r) inherits(r, "error"), logical(1)))[1]
    text <- trimws(conditionMessage(results[[bad]]))
    pool_fail(pool, task, paste(what[bad], worker_failure(text)), call)
  }
  # A pool that lost a worker cannot run, nor be stopped by bpstop(),
  # whose write to the lost worker's connection would end the session: its
  # other workers are ended and it is marked stopped, so that bpstart()
  # starts it again. The call stops a pool it started itself anyway.
  if (!started_here(pool)) stop_pool(pool)
  pool_fail(pool, task, sprintf(paste(
    "a worker was lost (killed, for example by the system for lack of memory,",
    "or its connection ended: %s)%s"), trimws(conditionMessage(failure)),
    if (started_here(pool)) "" else
      "; `BPPARAM` is stopped: start it again with BiocParallel::bpstart() before its next use"),
    call)
}

pool_fail <- function(pool, task, why, call = NULL) {
  abort(sprintf(paste(
    "The %s failed on `BPPARAM` (%s): %s.",
    "Try again with fewer workers, or with `threads` in place of `BPPARAM`."),
    task, pool_label(pool), why), "quorlin_error_search", call)
}

# Seconds a wave of the pool takes beyond its work, timed once a call on a
# wave of empty tasks: a few hundredths for a SnowParam on this machine,
# seconds for a BatchtoolsParam, whose every wave is a batch of jobs.
pool_latency <- function(pool) {
  if (is.null(pool_loaded$latency)) {
    start <- proc.time()[["elapsed"]]
    pool_map(seq_len(BiocParallel::bpnworkers(pool)), identity, pool, "start of the workers",
             "an empty task")
    latency <- proc.time()[["elapsed"]] - start
    pool_loaded$latency <- latency
    (pool_loaded$say %||% function(...) NULL)(
      "  `BPPARAM` takes %.2f s a wave beyond its work: its waves last %.2f s or more",
      latency, wave_latencies * latency)
  }
  pool_loaded$latency
}

# A wave lasts at least this many times the pool's own time, of which it
# would otherwise be made.
wave_latencies <- 4
