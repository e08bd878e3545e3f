# The two yardsticks the package is measured against.

# The per-cell algorithm taken literally (bench/literal.cpp).
Rcpp::sourceCpp(file.path("bench", "literal.cpp"))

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
  literal = function(x) literal_jaccard(x),
  sparse = sparse_jaccard
)
