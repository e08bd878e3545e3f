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
#' graph code take. The row names of `neighbours`, if it has any, become the
#' vertex names of the graph and the dimnames of the matrix, so that
#' `SeuratObject::as.Graph(jaccard_matrix(nn))` takes the matrix as it is.
#'
#' @param neighbours A neighbour matrix: row `i` lists, as 1-based row
#'   numbers, the rows it is linked to, as in `RANN::nn2(data)$nn.idx`; or
#'   the whole list that `RANN::nn2()` or `RcppHNSW::hnsw_knn()` returns, or
#'   a SeuratObject `Neighbor`.
#'   Its values are read as [find_jaccard_coefficients()] reads them, and
#'   invalid values raise that function's errors, with a hint added to the
#'   message (0-based indices, for instance, need 1 added).
#' @param prune Pairs whose weight is at or below `prune` are left out. The
#'   default 0 leaves out only pairs that share no neighbour, which a sparse
#'   matrix would not store anyway; Seurat prunes at 1/15. A number in
#'   `[0, 1)`.
#'
#' @return `jaccard_graph()`: an undirected igraph graph with
#'   `nrow(neighbours)` vertices, rows that nobody lists included, the
#'   weights in the edge attribute `weight` and, where `neighbours` has row
#'   names, the vertex attribute `name`. Its edges are the pairs `{i, k}`
#'   sorted by `min(i, k)`, then `max(i, k)`. `jaccard_matrix()`: a
#'   `nrow(neighbours) x nrow(neighbours)` [Matrix::dgCMatrix-class] with the
#'   weight of pair `{i, k}` at `[i, k]` and `[k, i]`, a zero diagonal, and
#'   the row names of `neighbours` as row and column names.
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
  call <- entry_call("jaccard_graph")
  check_installed("igraph", "to build the graph", call)
  neighbours <- as_neighbours(neighbours, call)
  graph <- jaccard_step(neighbours, prune, "igraph", call = call)$igraph
  name_vertices(graph, rownames(neighbours))
}

#' @rdname jaccard_graph
#' @export
jaccard_matrix <- function(neighbours, prune = 0) {
  call <- entry_call("jaccard_matrix")
  neighbours <- as_neighbours(neighbours, call)
  jaccard_step(neighbours, prune, "matrix", names = rownames(neighbours), call = call)$matrix
}

# The one graph step: the weights and pairs of a neighbour matrix, then the
# graph in the forms asked for ("igraph", unnamed, and "matrix", named by
# `names`), and the number of points left without any edge. The pairs are
# made and dropped in this frame, so that their ends are freed before
# igraph's constructor takes its memory.
jaccard_step <- function(neighbours, prune, forms, names = NULL,
                         say = function(...) NULL, call = NULL) {
  check_prune(prune, call)
  n <- nrow(neighbours)
  pairs <- timed(say, sprintf("Jaccard weights: %d points, %d neighbours each",
                              n, ncol(neighbours)),
                 jaccard_pairs(neighbours, prune, call))
  step <- list(isolated = sum(tabulate(pairs$lo, n) + tabulate(pairs$hi, n) == 0L))
  if ("matrix" %in% forms) step$matrix <- pairs_matrix(pairs, names)
  if ("igraph" %in% forms) {
    step$igraph <- timed(say, sprintf("Graph: %d points, %d edges", n, length(pairs$lo)), {
      edges <- as.vector(rbind(pairs$lo, pairs$hi))
      weight <- pairs$weight
      rm(pairs)
      collect_garbage(length(neighbours))
      weighted_graph(edges, weight, n)
    })
  }
  step
}

# The edge table, with a hint added to the routine's out-of-bounds error;
# the condition keeps its classes and gets the user's call.
jaccard_edges <- function(neighbours, call = NULL) {
  tryCatch(find_jaccard_coefficients(neighbours),
    `Rcpp::index_out_of_bounds` = function(e) {
      e$message <- paste0(conditionMessage(e), "\n",
                          out_of_bounds_hint(conditionMessage(e), neighbours))
      e$call <- call
      stop(e)
    })
}

# The unordered pairs of a neighbour matrix with their weights, each pair
# once with lo < hi, sorted by lo then hi, pruned; n is the number of rows.
# Every pass over the cells costs about a tenth of the routine at a million
# rows, so there are few: the cells are sorted by pair once, and the rest
# works on the pairs.
jaccard_pairs <- function(neighbours, prune, call = NULL) {
  n <- nrow(neighbours)
  m <- ncol(neighbours)
  edges <- jaccard_edges(neighbours, call)
  # The table runs through the rows in order, m cells each; for integer
  # row numbers its second column is the matrix read row by row.
  to <- if (is.integer(neighbours)) as.vector(t(neighbours)) else as.integer(edges[, 2])
  weight <- edges[, 3]
  rm(edges)
  collect_garbage(n * m)
  from <- rep.int(seq_len(n), rep.int(m, n))
  if (prune > 0) {
    # Pruning drops most cells; dropping them first spares their sorting.
    keep <- which(weight > prune)
    from <- from[keep]
    to <- to[keep]
    weight <- weight[keep]
    rm(keep)
  }
  lo <- pmin(from, to)
  hi <- pmax(from, to)
  rm(from, to)
  o <- order(lo, hi, method = "radix")
  # Both directions of a pair, and a row's repeats, carry the same weight,
  # so any one of them may stay: the first of each run of equal keys once
  # sorted. The key is exact in a double for any n that fits an edge table.
  key <- (lo - 1) * n + hi
  key <- key[o]
  first <- which(key != c(-1, key[seq_len(max(0L, length(key) - 1L))]))
  rm(key)
  o <- o[first]
  rm(first)
  lo <- lo[o]
  hi <- hi[o]
  weight <- weight[o]
  rm(o)
  # Self links, and pairs that share nothing (weight 0 is never above prune).
  keep <- lo != hi & weight > prune
  if (!all(keep)) {
    keep <- which(keep)
    lo <- lo[keep]
    hi <- hi[keep]
    weight <- weight[keep]
  }
  rm(keep)
  collect_garbage(n * m)
  list(lo = lo, hi = hi, weight = weight, n = n)
}

# Integer edges, both ends of each pair in turn: igraph makes doubles of
# them in one fresh vector, which it can then shift to 0-based in place;
# double edges would take two.
weighted_graph <- function(edges, weight, n) {
  g <- igraph::make_graph(edges, n = n, directed = FALSE)
  igraph::set_edge_attr(g, "weight", value = weight)
}

name_vertices <- function(graph, names) {
  if (is.null(names) || identical(igraph::vertex_attr(graph, "name"), names)) return(graph)
  igraph::set_vertex_attr(graph, "name", value = names)
}

# The pairs are the lower triangle in column order already: column lo, rows
# hi ascending.
pairs_matrix <- function(pairs, names = NULL) {
  n <- pairs$n
  lower <- methods::new(methods::getClass("dsCMatrix", where = asNamespace("Matrix")),
                        Dim = c(n, n), uplo = "L",
                        i = as.integer(pairs$hi) - 1L,
                        p = c(0L, cumsum(tabulate(pairs$lo, n))),
                        x = as.double(pairs$weight))
  m <- methods::as(lower, "generalMatrix")
  if (!is.null(names)) m@Dimnames <- list(names, names)
  m
}

# The graph of a symmetric sparse matrix, such as a Seurat Graph this
# package stored: its lower triangle in column order gives the pairs in
# the order jaccard_pairs() sorts them, and so the same igraph graph.
matrix_graph <- function(m) {
  m <- methods::as(m, "CsparseMatrix")
  n <- nrow(m)
  lower <- Matrix::tril(m, -1)
  lo <- rep.int(seq_len(n), diff(lower@p))
  weighted_graph(as.vector(rbind(lo, lower@i + 1L)), lower@x, n)
}
