# Work on R's own thread: blocks of a few seconds, each a chance to answer
# Ctrl-C and report progress, where RcppHNSW runs its own threads.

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
