#' Jaccard graph of a neighbour matrix
#'
#' Builds the undirected weighted graph that graph clustering works on: one
#' vertex per row of `neighbours`, one edge per unordered pair of rows
#' `{i, k}`, `i != k`, that either row lists, weighted by the Jaccard
#' coefficient of the two rows (the same in both directions, see
#' [find_jaccard_coefficients()]). Links of a row to itself are dropped, and
#' so are pairs whose weight is at or below `prune`.
#'
#' `jaccard_graph()` returns an igraph graph, `jaccard_matrix()` the same
#' graph as a symmetric sparse matrix, the form Seurat's graphs and most R
#' graph code take.
#'
#' @param neighbours A neighbour matrix: row `i` lists, as 1-based row
#'   numbers, the rows it is linked to, as in `RANN::nn2(data)$nn.idx`. Its
#'   values are read as [find_jaccard_coefficients()] reads them, and invalid
#'   values raise that function's errors.
#' @param prune Pairs whose weight is at or below `prune` are left out. The
#'   default 0 leaves out only pairs that share no neighbour, which a sparse
#'   matrix would not store anyway; Seurat prunes at 1/15. A number in
#'   `[0, 1)`.
#'
#' @return `jaccard_graph()`: an undirected igraph graph with
#'   `nrow(neighbours)` vertices, rows that nobody lists included, and the
#'   weights in the edge attribute `weight`. `jaccard_matrix()`: a
#'   `nrow(neighbours) x nrow(neighbours)` [Matrix::dgCMatrix-class] with the
#'   weight of pair `{i, k}` at `[i, k]` and `[k, i]` and a zero diagonal.
#'
#' @seealso [cluster_points()] to go from points to clusters in one call.
#' @examples
#' m <- jaccard_matrix(cells_knn)
#' m[1:5, 1:5]
#'
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   g <- jaccard_graph(cells_knn, prune = 1 / 15)
#'   g
#' }
#' @export
jaccard_graph <- function(neighbours, prune = 0) {
  check_installed("igraph", "to build the graph")
  pairs <- jaccard_pairs(neighbours, prune)
  pairs_graph(pairs)
}

#' @rdname jaccard_graph
#' @export
jaccard_matrix <- function(neighbours, prune = 0) {
  pairs <- jaccard_pairs(neighbours, prune)
  Matrix::sparseMatrix(
    i = c(pairs$from, pairs$to), j = c(pairs$to, pairs$from),
    x = c(pairs$weight, pairs$weight), dims = c(pairs$n, pairs$n)
  )
}

# The unordered pairs of a neighbour matrix with their weights, each pair
# once (from < to), pruned; n is the number of rows.
jaccard_pairs <- function(neighbours, prune) {
  check_neighbours(neighbours)
  check_prune(prune)
  edges <- find_jaccard_coefficients(neighbours)
  keep <- edges[, 1] != edges[, 2] & edges[, 3] > prune
  i <- as.integer(edges[keep, 1])
  k <- as.integer(edges[keep, 2])
  weight <- edges[keep, 3]
  rm(edges)
  from <- pmin(i, k)
  to <- pmax(i, k)
  # Both directions of a pair carry the same weight, so either may stay.
  o <- order(from, to, method = "radix")
  from <- from[o]
  to <- to[o]
  first <- c(TRUE, from[-1] != from[-length(from)] | to[-1] != to[-length(to)])
  first <- first[seq_along(from)]
  list(from = from[first], to = to[first], weight = weight[o][first],
       n = nrow(neighbours))
}

pairs_graph <- function(pairs) {
  g <- igraph::make_empty_graph(pairs$n, directed = FALSE)
  igraph::add_edges(g, as.vector(rbind(pairs$from, pairs$to)),
                    attr = list(weight = pairs$weight))
}
