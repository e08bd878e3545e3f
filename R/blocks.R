# What the runners' blocks share: how long one should take, its size from
# the time the last one took, and why a worker's block failed.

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

# Why a worker's block failed, from its error's message.
worker_failure <- function(text) {
  if (grepl("bad_alloc|cannot allocate", text)) {
    paste("ran out of memory:", text)
  } else {
    paste("failed:", text)
  }
}
