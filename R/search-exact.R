# The exact search: RANN's kd-tree, queried in rounds of a few seconds so
# that Ctrl-C is answered and progress reported. Each round runs in forked
# processes that share the data, one per thread: there a failure of the
# kd-tree's C++ code (which would abort R itself) ends one process, and the
# search with an error. The result does not depend on the rounds or the
# threads: each query is answered on the same tree.
# `queries` gives the points whose neighbours in `data` are sought, `n` of
# them, by row number; by default the rows of `data` itself.
exact_neighbours <- function(data, k, threads, progress = function(what) NULL,
                             call = NULL, queries = function(rows) data[rows, , drop = FALSE],
                             n = nrow(data)) {
  check_installed("RANN", "for the exact neighbour search", call)
  nn <- matrix(0L, n, k)
  query <- function(rows) RANN::nn2(data, queries(rows), k = k)$nn.idx
  # Rows in a fixed stride through the data, so that each round holds
  # cheap and costly queries alike, wherever the data keeps them.
  order <- order((seq_len(n) * 0.6180339887498949) %% 1)
  # A round of one query per thread times the tree's building.
  size <- threads
  build <- NA
  done <- 0L
  while (done < n) {
    rows <- order[seq.int(done + 1L, min(n, done + size))]
    start <- proc.time()[["elapsed"]]
    nn[rows, ] <- in_workers(rows, query, threads, "exact", call)
    elapsed <- proc.time()[["elapsed"]] - start
    done <- done + length(rows)
    progress(sprintf("searched %d of %d points", done, n))
    if (is.na(build)) build <- elapsed
    # Each round builds the tree again: rounds long against the building.
    size <- min(n, next_block(size, elapsed - build, length(rows),
                              max(round_seconds, 4 * build), threads))
  }
  nn
}

# Runs query() on `rows` in forked processes that share the data, at most
# `threads` at a time, and binds their results in the order of `rows`;
# every process must give its block, or the search fails. The blocks are
# one a thread; with `target`, they take about `target` seconds each and
# each process that ends makes way for the next block, so that no thread
# waits for the slowest, and done() is handed each block's rows as it ends.
# Where R cannot fork, on R's own thread.
in_workers <- function(rows, query, threads, search, call = NULL, target = NULL,
                       done = function(rows) NULL, first = 1000L) {
  if (.Platform$OS.type == "windows") return(query(rows))
  count <- length(rows)
  threads <- min(threads, count)
  blocks <- list()
  if (is.null(target)) blocks <- split(rows, ceiling(seq_along(rows) / (count / threads)))
  size <- min(first, ceiling(count / threads))
  fail <- function(slot, block, why) {
    abort(sprintf(paste(
      "The %s neighbour search failed: worker %d of %d (%d points) %s.",
      "Try again with fewer `threads`, or with `threads = 1`."),
      search, slot, threads, length(block), why), "quorlin_error_search", call)
  }
  jobs <- list()
  slot <- integer()
  started <- numeric()
  taken <- 0L
  found <- list()
  running <- integer()
  # Whatever happens, an interrupt included, no worker outlives the call.
  on.exit(end_workers(jobs[running]))
  while (taken < count || length(running)) {
    while (length(running) < threads && taken < count) {
      i <- length(jobs) + 1L
      if (is.null(target)) {
        block <- blocks[[i]]
      } else {
        # Blocks shrink towards the end, so that the processes end together.
        block <- rows[taken + seq_len(max(1L, min(size, ceiling((count - taken) / threads))))]
        blocks[[i]] <- block
      }
      taken <- taken + length(block)
      free <- setdiff(seq_len(threads), slot[running])[1]
      job <- tryCatch(parallel::mcparallel(
        tryCatch(query(block), error = function(e) {
          structure(conditionMessage(e), class = "quorlin_worker_error")
        }), mc.set.seed = FALSE, silent = TRUE),
        error = function(e) fail(free, block, paste("could not start:", conditionMessage(e))))
      jobs[[i]] <- job
      slot[i] <- free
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
      result <- got[[pid]]
      block <- blocks[[i]]
      if (!is.matrix(result) || nrow(result) != length(block)) {
        if (inherits(result, "quorlin_worker_error") || inherits(result, "try-error")) {
          text <- trimws(unclass(result))
          fail(slot[i], block, if (grepl("bad_alloc|cannot allocate", text)) {
            paste("ran out of memory:", text)
          } else {
            paste("failed:", text)
          })
        }
        fail(slot[i], block, paste("ended without a result; it was killed, for example by the",
                                   "system for lack of memory"))
      }
      found[[i]] <- result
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
  do.call(rbind, found)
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
