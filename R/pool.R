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

pool_label <- function(pool) {
  sprintf("%s of %d worker%s", class(pool)[1], BiocParallel::bpnworkers(pool),
          if (BiocParallel::bpnworkers(pool) == 1) "" else "s")
}

# Runs `code` with the pool started: one start for all the waves of a call,
# and a stop at its end, where the caller had not started it. What the
# workers read is forgotten here too, as a SerialParam reads in this process,
# and, once the call has done, on the caller's own workers, which outlive it.
# `say` reports what a wave of the pool costs, once it is measured.
with_pool <- function(pool, code, say = function(...) NULL) {
  if (is.null(pool)) return(code)
  on.exit(pool_forget())
  pool_loaded$say <- say
  if (!BiocParallel::bpisup(pool)) {
    keeping_random_state(BiocParallel::bpstart(pool))
    pool_loaded$started <- TRUE
    on.exit(stop_pool(pool), add = TRUE)
  }
  value <- code
  if (!started_here(pool) && isTRUE(pool_loaded$files)) forget_on_workers(pool)
  value
}

# Each worker of a started SnowParam (or MulticoreParam) keeps the last file
# it read (an index or a graph: up to gigabytes a worker) until it reads
# another: one item a worker, as a wave of as many items as workers sends
# them, makes each forget it. Other back-ends' workers end with their jobs.
# A failure here costs nothing the call gave, so it is let pass.
forget_on_workers <- function(pool) {
  if (!methods::is(pool, "SnowParam")) return(invisible())
  keeping_random_state(try(BiocParallel::bplapply(seq_len(BiocParallel::bpnworkers(pool)),
                                                  forget_remote, BPPARAM = pool), silent = TRUE))
  invisible()
}

forget_remote <- function(i) pool_forget()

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
  pool_loaded$files <- TRUE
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
  pool_loaded$files <- NULL
  invisible()
}

started_here <- function(pool) isTRUE(pool_loaded$started)
