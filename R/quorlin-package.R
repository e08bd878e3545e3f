#' quorlin: Jaccard Edge Weights for Nearest-Neighbour Graphs
#'
#' quorlin turns the neighbour matrix of a k-nearest-neighbour search into a
#' weighted edge list for graph clustering. Its one function,
#' [find_jaccard_coefficients()], gives one edge per cell of the matrix,
#' weighted by the Jaccard coefficient of the two rows' neighbour sets.
#'
#' The bundled data sets [cells] and [cells_knn] are a small example to try it
#' on; `vignette("from-neighbours-to-clusters", package = "quorlin")` walks
#' from points to clusters.
#'
#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib quorlin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
## usethis namespace: end
NULL
