# The ways to weigh a neighbour matrix that the benchmark compares. Each
# runs in a process of its own (bench/routine/one.R), so that the package and
# its release 0.1.0 can both be loaded as quorlin.

# The per-cell algorithm taken literally (bench/routine/literal.cpp).
literal <- function(x) {
  Rcpp::sourceCpp(file.path("bench", "routine", "literal.cpp"),
                  cacheDir = file.path("bench", "cache", "sourceCpp"))
  literal_jaccard(x)
}

# What an R user would write with sparse algebra: a binary adjacency A with
# A[i, v] = 1 for every value v in row i, shared counts from A %*% t(A), the
# union from the row degrees. Valid for rows without repeated values only.
sparse_jaccard <- function(nn) {
  n <- nrow(nn)
  m <- ncol(nn)
  a <- Matrix::sparseMatrix(i = rep(seq_len(n), m), j = as.vector(nn), x = 1,
                            dims = c(n, n))
  shared <- Matrix::tcrossprod(a)
  size <- Matrix::rowSums(a)
  from <- rep(seq_len(n), each = m)
  to <- as.vector(t(nn))
  both <- shared[cbind(from, to)]
  cbind(from, to, both / (size[from] + size[to] - both), deparse.level = 0)
}

methods <- list(
  package = function(x) quorlin::find_jaccard_coefficients(x),
  "0.1.0" = function(x) quorlin::find_jaccard_coefficients(x),
  literal = literal,
  sparse = sparse_jaccard,
  # What FindNeighbors(compute.SNN = TRUE) runs: every pair of points that
  # shares a neighbour, as a sparse matrix.
  seurat = function(x) Seurat:::ComputeSNN(x, prune = 0),
  # bluster takes the neighbours without the point itself.
  bluster = function(x) bluster::neighborsToSNNGraph(x[, -1], type = "jaccard")
)

# Number of weighted pairs a method's result stores.
stored_pairs <- function(method, out) {
  switch(method,
    seurat = Matrix::nnzero(out),
    bluster = igraph::ecount(out),
    nrow(out)
  )
}
