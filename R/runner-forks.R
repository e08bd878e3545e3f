# Work in forked processes, which share this process's memory until they
# write to it: one block a process, the next block started as a process
# ends, no process left behind by an error or an interrupt.

# in_workers() on forked processes, at most `threads` at a time: blocks of
# `rows` started as slots free, their results checked and handed to
# `store` as they end; a failure ends the call (fork_failure()).
in_forks <- function(rows, query, threads, store, task, unit, call = NULL, target = NULL,
                     done = function(rows) NULL, first = 1000L) {
  count <- length(rows)
  threads <- min(threads, count)
  fail <- fork_failure(task, unit, threads, call)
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
      if (stopped(jobs[[i]]$pid)) fail(slot[i], blocks[[i]], fork_stopped)
    }
  }
}

# Why the worker that a signal stopped was ended.
fork_stopped <- "was stopped (by a signal such as SIGSTOP) and was ended"

# How a forked worker's failure ends the call: an error that names the
# `task`, the worker of `threads` and its block's `unit`s, and why.
fork_failure <- function(task, unit, threads, call = NULL) {
  function(slot, block, why) {
    abort(sprintf(paste(
      "The %s failed: worker %d of %d (%d %s) %s.",
      "Try again with fewer `threads`, or with `threads = 1`."),
      task, slot, threads, length(block), unit, why), "quorlin_error_search", call)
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
