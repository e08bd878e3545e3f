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
