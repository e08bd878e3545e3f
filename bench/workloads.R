# Neighbour matrices for the benchmark, cached in bench/cache/ since the
# kNN search at a million points takes a while.

uniform_neighbours <- function(n, m) {
  # Distinct within each row, so that the sparse-algebra approach applies:
  # rows that drew a value twice are drawn again.
  x <- matrix(sample.int(n, n * m, replace = TRUE), n)
  repeat {
    again <- which(apply(x, 1, anyDuplicated) > 0)
    if (length(again) == 0) return(x)
    x[again, ] <- sample.int(n, length(again) * m, replace = TRUE)
  }
}

knn_neighbours <- function(n, m, dims = 10, clusters = 20) {
  centres <- matrix(rnorm(clusters * dims, sd = 6), clusters)
  points <- centres[sample.int(clusters, n, replace = TRUE), ] +
    matrix(rnorm(n * dims), n)
  # Self comes first among the m neighbours, as nn2() reports it. The exact
  # search is slow in 10 dimensions, so blocks of queries run in parallel.
  blocks <- split(seq_len(n), ceiling(seq_len(n) / 2e4))
  cores <- max(1, parallel::detectCores() - 1)
  found <- parallel::mclapply(blocks, function(b) {
    RANN::nn2(points, points[b, , drop = FALSE], k = m)$nn.idx
  }, mc.cores = cores)
  do.call(rbind, found)
}

messy_neighbours <- function(n, m) {
  # Uniform rows where a fifth of the cells repeat another cell of their row
  # and a fifth are moved to the half below (7 becomes 6.5, naming row 6).
  x <- uniform_neighbours(n, m) + 0
  cells <- n * m
  dup <- sample.int(cells, cells %/% 5)
  x[dup] <- x[cbind(row(x)[dup], sample.int(m, length(dup), replace = TRUE))]
  half <- sample.int(cells, cells %/% 5)
  x[half] <- x[half] - 0.5
  x
}

workload <- function(kind, n, m, cache = file.path("bench", "cache")) {
  dir.create(cache, showWarnings = FALSE)
  file <- file.path(cache, sprintf("%s-%d-%d.rds", kind, n, m))
  if (file.exists(file)) return(readRDS(file))
  set.seed(n + m)
  x <- switch(kind,
    uniform = uniform_neighbours(n, m),
    knn = knn_neighbours(n, m),
    messy = messy_neighbours(n, m)
  )
  saveRDS(x, file, compress = FALSE)
  x
}
