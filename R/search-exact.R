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
  build = function(points, plan, progress = function(what) NULL) points,
  self = function(index, k, plan, progress = function(what) NULL, order = NULL) {
    list(nn = exact_neighbours(index, k, plan$threads, progress, plan$call), recall = 1)
  },
  query = function(index, read, n, k, plan, progress = function(what) NULL, order = NULL,
                   what = "searched", ef = NULL) {
    exact_neighbours(index, k, plan$threads, progress, plan$call, queries = read, n = n,
                     what = what)
  }
)

# `queries` gives the points whose neighbours in `data` are sought, `n` of
# them, by row number; by default the rows of `data` itself.
exact_neighbours <- function(data, k, threads, progress = function(what) NULL,
                             call = NULL, queries = function(rows) data[rows, , drop = FALSE],
                             n = nrow(data), what = "searched") {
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
    progress(sprintf("%s %d of %d points", what, done, n))
    if (is.na(build)) build <- elapsed
    # Each round builds the tree again: rounds long against the building.
    size <- min(n, next_block(size, elapsed - build, length(rows),
                              max(round_seconds, 4 * build), threads))
  }
  nn
}
