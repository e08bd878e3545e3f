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

# The same mixture with a 21st group, its centre drawn as the others', that
# holds the share `rare` of the points (label 21). Made in blocks, so that
# 1e7 points take little more memory than the result.
rare_mixture <- function(n, rare, dims = 30, groups = 20, seed = 1) {
  set.seed(seed)
  centres <- matrix(rnorm((groups + 1) * dims), groups + 1)
  size <- seq_len(groups)
  label <- sample.int(groups + 1, n, replace = TRUE, prob = c(size / sum(size) * (1 - rare), rare))
  x <- matrix(0, n, dims)
  for (rows in split(seq_len(n), ceiling(seq_len(n) / 1e6))) {
    x[rows, ] <- centres[label[rows], , drop = FALSE] + matrix(rnorm(length(rows) * dims), length(rows))
  }
  list(x = x, label = label)
}

# The 20-group mixture with a far 21st group of `rare` points, 10
# units off in every dimension (each group's own spread is 1), in random
# rows: the kind of island an HNSW query can fail to reach.
far_mixture <- function(n, rare, dims = 30, seed = 1) {
  d <- mixture(n - rare, dims, seed = seed)
  set.seed(seed + 1)
  centre <- rnorm(dims) * 3 + 10
  x <- rbind(d$x, matrix(centre, rare, dims, byrow = TRUE) + matrix(rnorm(rare * dims), rare))
  o <- sample.int(n)
  list(x = x[o, ], label = c(d$label, rep(21L, rare))[o])
}

# A count-level single-cell simulation: negative-binomial counts of 500
# genes in 16 groups of unequal size (one rare, 0.5 % of the cells), each
# group with its own mean profile; log-normalised, scaled, and its first
# `dims` principal components, as Seurat's and scran's defaults take them.
counts_pcs <- function(n, dims = 30, genes = 500, seed = 1) {
  set.seed(seed)
  groups <- 16
  share <- c(0.6, seq_len(groups - 1))
  label <- sample.int(groups, n, replace = TRUE, prob = share / sum(share))
  base <- rgamma(genes, shape = 2, rate = 1)
  # Each group lifts or lowers a tenth of the genes fourfold.
  profile <- matrix(base, genes, groups)
  for (g in seq_len(groups)) {
    changed <- sample.int(genes, genes / 10)
    profile[changed, g] <- profile[changed, g] * sample(c(0.25, 4), genes / 10, TRUE)
  }
  x <- matrix(0, n, genes)
  for (rows in split(seq_len(n), ceiling(seq_len(n) / 1e5))) {
    depth <- rlnorm(length(rows), 0, 0.3)
    mu <- t(profile[, label[rows]]) * depth
    counts <- matrix(rnbinom(length(mu), mu = mu, size = 2), length(rows))
    x[rows, ] <- log1p(counts / rowSums(counts) * 1e4)
  }
  x <- scale(x)
  x[!is.finite(x)] <- 0
  # The principal components from the genes' covariance.
  axes <- eigen(crossprod(x) / (n - 1), symmetric = TRUE)$vectors[, seq_len(dims)]
  list(x = x %*% axes, label = label)
}

# mlbench's Satellite: 6435 pixels, 36 spectral values, six soil classes.
satellite <- function() {
  e <- new.env()
  utils::data("Satellite", package = "mlbench", envir = e)
  s <- e$Satellite
  list(x = as.matrix(s[, vapply(s, is.numeric, logical(1))]),
       label = as.integer(s$classes))
}

# Points as the approximate search sees them (scaled for single precision),
# for the probes that drive its parts.
as_searched <- function(x) asNamespace("quorlin")$search_transform(x, "approximate")(x)

# The process's peak resident size so far, in MB (Linux's VmHWM).
peak_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(gsub("\\D", "", grep("^VmHWM", s, value = TRUE))) / 1024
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
  d <- switch(name,
    satellite = satellite(),
    mixture = mixture(n),
    mixture10 = mixture(n, dims = 10),
    mixture50 = mixture(n, dims = 50),
    counts = counts_pcs(n),
    rare = rare_mixture(n, 1e-3),
    rare05 = rare_mixture(n, 5e-4),
    mixture20 = rare_mixture(n, 0),
    far = far_mixture(n, n / 1000))
  # Names cost 0.7 GB at 1e7 points; the big runs go without.
  if (n < 5e6) rownames(d$x) <- paste0("p", seq_len(nrow(d$x)))
  d
}

# Exact neighbours of 1000 evenly spaced points, for the recall of a search.
truth <- function(name, n, k = 30, cache = file.path("bench", "cache")) {
  dir.create(cache, showWarnings = FALSE)
  file <- file.path(cache, sprintf("truth-%s-%.0f.rds", name, n))
  if (file.exists(file)) return(readRDS(file))
  x <- bench_data(name, n)$x
  rows <- unique(round(seq(1, nrow(x), length.out = 1000)))
  # By brute force, which is exact and at 1e6 points in 30 dimensions
  # faster than a kd-tree.
  t <- list(rows = rows, nn = quorlin:::exact_knn(x, x[rows, , drop = FALSE], k))
  saveRDS(t, file)
  t
}

# The arguments of the rehearsals: points, workers, sketch, batchtools back-end.
rehearsal_args <- function(args = commandArgs(TRUE)) {
  list(n = if (length(args) >= 1) as.numeric(args[1]) else 1e7,
       workers = if (length(args) >= 2) as.integer(args[2]) else 4L,
       size = if (length(args) >= 3) as.numeric(args[3]) else 2e5,
       backend = if (length(args) >= 4) args[4] else "socket")
}
