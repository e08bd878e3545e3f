# Neighbour matrices for the benchmark, m = 30 columns, cached in bench/cache/
# (the kNN search at a million points takes minutes). All are integer
# matrices, as a neighbour search returns them, except "messy".

# Rows that list some row twice.
repeated_rows <- function(x) {
  twice <- logical(nrow(x))
  for (a in seq_len(ncol(x) - 1)) {
    for (b in (a + 1):ncol(x)) twice <- twice | x[, a] == x[, b]
  }
  which(twice)
}

# m distinct random rows per row, so that the sparse-algebra approach
# applies: rows that drew a row twice are drawn again.
uniform_neighbours <- function(n, m) {
  x <- matrix(sample.int(n, n * m, replace = TRUE), n)
  again <- repeated_rows(x)
  while (length(again) > 0) {
    x[again, ] <- sample.int(n, length(again) * m, replace = TRUE)
    again <- again[repeated_rows(x[again, , drop = FALSE])]
  }
  x
}

# Points on a ring, each listing the m nearest by position (itself first
# among equals), rows in random order as after any neighbour search. Cheap
# at any n, and as local as a real kNN graph.
ring_neighbours <- function(n, m) {
  point <- sample.int(n)
  row_of_point <- order(point)
  offset <- seq_len(m) - m %/% 2 - 1
  x <- matrix(row_of_point[(outer(point - 1L, offset, "+") %% n) + 1L], n)
  storage.mode(x) <- "integer"
  x
}

# RANN on a 10-dimensional mixture of 20 Gaussians, self first, as
# nn2() reports it. Blocks of queries run in parallel.
knn_neighbours <- function(n, m, dims = 10, clusters = 20) {
  centres <- matrix(rnorm(clusters * dims, sd = 6), clusters)
  points <- centres[sample.int(clusters, n, replace = TRUE), ] +
    matrix(rnorm(n * dims), n)
  blocks <- split(seq_len(n), ceiling(seq_len(n) / 2e4))
  cores <- max(1, parallel::detectCores() - 1)
  found <- parallel::mclapply(blocks, function(b) {
    RANN::nn2(points, points[b, , drop = FALSE], k = m)$nn.idx
  }, mc.cores = cores)
  do.call(rbind, found)
}

# Uniform rows where a fifth of the cells repeat another cell of their row
# and a fifth are moved to the half below (7 becomes 6.5, naming row 6).
messy_neighbours <- function(n, m) {
  x <- uniform_neighbours(n, m) + 0
  cells <- n * m
  dup <- sample.int(cells, cells %/% 5)
  x[dup] <- x[cbind(row(x)[dup], sample.int(m, length(dup), replace = TRUE))]
  half <- sample.int(cells, cells %/% 5)
  x[half] <- x[half] - 0.5
  x
}

workload <- function(kind, n, m = 30, cache = file.path("bench", "cache")) {
  dir.create(cache, showWarnings = FALSE)
  file <- file.path(cache, sprintf("%s-%.0f-%d.rds", kind, n, m))
  if (file.exists(file)) return(readRDS(file))
  set.seed(n + m)
  x <- switch(kind,
    ring = ring_neighbours(n, m),
    uniform = uniform_neighbours(n, m),
    knn = knn_neighbours(n, m),
    messy = messy_neighbours(n, m)
  )
  # Written aside and renamed, so that an interrupted run leaves no half file.
  saveRDS(x, paste0(file, ".part"), compress = FALSE)
  file.rename(paste0(file, ".part"), file)
  x
}
