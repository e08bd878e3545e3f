# Data sets of the pipeline benchmark.

# A Gaussian mixture in `dims` dimensions: 20 groups of sizes proportional
# to 1, ..., 20, centres drawn N(0, 1) per dimension, unit noise around them.
mixture <- function(n, dims = 30, groups = 20, seed = 1) {
  set.seed(seed)
  centres <- matrix(rnorm(groups * dims), groups)
  size <- seq_len(groups)
  label <- sample.int(groups, n, replace = TRUE, prob = size / sum(size))
  x <- centres[label, , drop = FALSE] + matrix(rnorm(n * dims), n)
  list(x = x, label = label)
}

# mlbench's Satellite: 6435 pixels, 36 spectral values, six soil classes.
satellite <- function() {
  e <- new.env()
  utils::data("Satellite", package = "mlbench", envir = e)
  s <- e$Satellite
  list(x = as.matrix(s[, vapply(s, is.numeric, logical(1))]),
       label = as.integer(s$classes))
}

# adjusted_rand(), shared with the tests.
source(file.path("tests", "testthat", "helper-quorlin.R"))

# The share of the exact neighbours found, row i of `found` against row i of
# `exact`.
recall <- function(found, exact) {
  mean(vapply(seq_len(nrow(exact)), function(i) {
    length(intersect(found[i, ], exact[i, ])) / ncol(exact)
  }, 0))
}

bench_data <- function(name, n) {
  d <- if (name == "satellite") satellite() else mixture(n)
  rownames(d$x) <- paste0("p", seq_len(nrow(d$x)))
  d
}

# Exact neighbours of 1000 evenly spaced points, for the recall of a search.
truth <- function(name, n, k = 30, cache = file.path("bench", "cache")) {
  dir.create(cache, showWarnings = FALSE)
  file <- file.path(cache, sprintf("truth-%s-%.0f.rds", name, n))
  if (file.exists(file)) return(readRDS(file))
  x <- bench_data(name, n)$x
  rows <- unique(round(seq(1, nrow(x), length.out = 1000)))
  t <- list(rows = rows, nn = RANN::nn2(x, x[rows, , drop = FALSE], k = k)$nn.idx)
  saveRDS(t, file)
  t
}
