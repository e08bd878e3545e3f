# A BiocParallel back-end (`BPPARAM`) in place of the forked processes of
# `threads`: checked, started once for a call's waves, and the files its
# workers read (runner-pool.R runs the waves).

# The `BPPARAM` of a call, checked; NULL where none was given.
as_pool <- function(BPPARAM, threads_given = FALSE, call = NULL) {
  if (is.null(BPPARAM)) return(NULL)
  check_installed("BiocParallel", "for `BPPARAM`", call)
  if (!methods::is(BPPARAM, "BiocParallelParam")) {
    abort(sprintf(paste(
      "`BPPARAM` must be a BiocParallelParam, such as BiocParallel::SnowParam(2),",
      "not %s; or leave it NULL and give `threads`."), describe(BPPARAM)), call = call)
  }
  if (threads_given) {
    abort(paste(
      "Give `threads` or `BPPARAM`, not both: `BPPARAM` would run the parallel work",
      "on its workers, and `threads` would not be used. Leave out `threads`, or",
      "`BPPARAM` to fork `threads` local processes."), call = call)
  }
  BPPARAM
}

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

pool_label <- function(pool) {
  sprintf("%s of %d worker%s", class(pool)[1], BiocParallel::bpnworkers(pool),
          if (BiocParallel::bpnworkers(pool) == 1) "" else "s")
}

# Runs `code` with the pool started: one start for all the waves of a call,
# and a stop at its end, where the caller had not started it. What the
# workers read is forgotten here too, as a SerialParam reads in this process.
# `say` reports what a wave of the pool costs, once it is measured.
with_pool <- function(pool, code, say = function(...) NULL) {
  if (is.null(pool)) return(code)
  on.exit(pool_forget())
  pool_loaded$say <- say
  if (!BiocParallel::bpisup(pool)) {
    state <- random_state()
    BiocParallel::bpstart(pool)
    restore_random_state(state)
    pool_loaded$started <- TRUE
    on.exit(stop_pool(pool), add = TRUE)
  }
  code
}

# A SnowParam that lost a worker cannot stop: its other connections are
# closed then, so that those workers end, and it is marked stopped, so that
# it can start again.
stop_pool <- function(pool) {
  stopped <- tryCatch({
    suppressWarnings(BiocParallel::bpstop(pool))
    TRUE
  }, error = function(e) FALSE)
  if (!stopped && methods::is(pool, "SnowParam")) {
    for (node in BiocParallel::bpbackend(pool)) try(close(node$con), silent = TRUE)
    BiocParallel::bpbackend(pool) <- structure(list(), class = c("SOCKcluster", "cluster"))
  }
  invisible()
}

# What the workers of a search read: `value` saved to a file of its own
# (by `save`, saveRDS() by default), whose path is returned. The caller
# removes it. A session's tempdir() that a cleaner of temporary files
# removed is made again.
pool_file <- function(value, save = function(value, path) saveRDS(value, path, compress = FALSE)) {
  path <- tempfile("quorlin-", tmpdir = tempdir(check = TRUE), fileext = ".bin")
  save(value, path)
  path
}

# In a worker, what pool_file() saved, read at the first block and kept for
# the next ones; one file at a time.
pool_loaded <- new.env(parent = emptyenv())

pool_load <- function(path, load = readRDS) {
  if (!identical(pool_loaded$path, path)) {
    pool_loaded$value <- NULL
    pool_loaded$value <- load(path)
    pool_loaded$path <- path
  }
  pool_loaded$value
}

pool_forget <- function() {
  pool_loaded$path <- NULL
  pool_loaded$value <- NULL
  pool_loaded$latency <- NULL
  pool_loaded$started <- NULL
  pool_loaded$say <- NULL
  invisible()
}

started_here <- function(pool) isTRUE(pool_loaded$started)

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
