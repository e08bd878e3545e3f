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
#'   the whole list that `RANN::nn2()` or `RcppHNSW::hnsw_knn()` returns.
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
  check_installed("igraph", "to build the graph")
  neighbours <- as_neighbours(neighbours)
  pairs_graph(jaccard_pairs(neighbours, prune), rownames(neighbours))
}

#' @rdname jaccard_graph
#' @export
jaccard_matrix <- function(neighbours, prune = 0) {
  neighbours <- as_neighbours(neighbours)
  pairs_matrix(jaccard_pairs(neighbours, prune), rownames(neighbours))
}

# The edge table, with a hint added to the routine's out-of-bounds error;
# the condition keeps its classes.
weigh <- function(neighbours) {
  tryCatch(find_jaccard_coefficients(neighbours),
    `Rcpp::index_out_of_bounds` = function(e) {
      e$message <- paste0(conditionMessage(e), "\n",
                          out_of_bounds_hint(conditionMessage(e), neighbours))
      e$call <- user_call()
      stop(e)
    })
}

out_of_bounds_hint <- function(message, neighbours) {
  n <- nrow(neighbours)
  index <- as.numeric(sub(".*index=(-?[0-9]+);.*", "\\1", message))
  if (is.na(index) || index == -2^31) {
    "`neighbours` holds NA, NaN, an infinite or a huge value; every value must be a row number."
  } else if (index == -1 && padded(neighbours)) {
    paste("`neighbours` holds 0 only at the ends of rows, as RANN's radius",
          "search (RANN::nn2(searchtype = \"radius\")) pads them where it",
          "found no more neighbours: those zeros are no row numbers. Use a",
          "search that finds `k` neighbours for every point.")
  } else if (index < 0 && zero_based(neighbours)) {
    paste("`neighbours` holds a value below 1: row numbers start at 1, so",
          "add 1 to 0-based indices.")
  } else if (index < 0) {
    sprintf(paste("`neighbours` holds a value below 1, but it is no 0-based matrix",
                  "(it holds %s too); every value must be a row number from 1 to %d."),
            if (max(neighbours, na.rm = TRUE) >= n) sprintf("%d", n) else "negative values", n)
  } else {
    sprintf("`neighbours` holds a value above %d, its number of rows; every value must name one of its rows.", n)
  }
}

# Whether a matrix can be 0-based row numbers: none below 0 or above n - 1.
zero_based <- function(neighbours) {
  range <- range(neighbours, na.rm = TRUE)
  range[1] >= 0 && range[2] <= nrow(neighbours) - 1
}

# Whether its zeros are padding: each followed only by zeros, and none in
# the first column, where a search lists the point itself.
padded <- function(neighbours) {
  zero <- neighbours == 0 & !is.na(neighbours)
  if (any(zero[, 1])) return(FALSE)
  m <- ncol(neighbours)
  m < 2 || all(zero[, -1, drop = FALSE] >= zero[, -m, drop = FALSE])
}

# The unordered pairs of a neighbour matrix with their weights, each pair
# once with lo < hi, sorted by lo then hi, pruned; n is the number of rows.
# Every pass over the cells costs about a tenth of the routine at a million
# rows, so there are few: the cells are sorted by pair once, and the rest
# works on the pairs.
jaccard_pairs <- function(neighbours, prune) {
  check_prune(prune)
  n <- nrow(neighbours)
  m <- ncol(neighbours)
  edges <- weigh(neighbours)
  # The table runs through the rows in order, m cells each; for integer
  # row numbers its second column is the matrix read row by row.
  to <- if (is.integer(neighbours)) as.vector(t(neighbours)) else as.integer(edges[, 2])
  weight <- edges[, 3]
  rm(edges)
  release(n * m)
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
  release(n * m)
  list(lo = lo, hi = hi, weight = weight, n = n)
}

# Collects the garbage of a large step now: R would keep it until its heap
# grew past a limit, and the next step's memory would come on top of it. A
# collection takes most of a second in a session full of packages, so small
# steps leave it to R.
release <- function(cells, large = 2e6) {
  if (cells >= large) invisible(gc(verbose = FALSE))
}

pairs_graph <- function(pairs, names = NULL) {
  weighted_graph(pair_edges(pairs), pairs$weight, pairs$n, names)
}

# The pairs as igraph's edge vector, both ends of each pair in turn.
pair_edges <- function(pairs) as.vector(rbind(pairs$lo, pairs$hi))

# Integer edges: igraph makes doubles of them in one fresh vector, which
# it can then shift to 0-based in place; double edges would take two.
weighted_graph <- function(edges, weight, n, names = NULL) {
  g <- igraph::make_graph(edges, n = n, directed = FALSE)
  g <- igraph::set_edge_attr(g, "weight", value = weight)
  if (!is.null(names)) g <- igraph::set_vertex_attr(g, "name", value = names)
  g
}

# The pairs are the lower triangle in column order already: column lo, rows
# hi ascending.
pairs_matrix <- function(pairs, names = NULL) {
  n <- pairs$n
  lower <- methods::new(methods::getClass("dsCMatrix", where = asNamespace("Matrix")), Dim = c(n, n), uplo = "L",
                        i = pairs$hi - 1L,
                        p = c(0L, cumsum(tabulate(pairs$lo, n))),
                        x = pairs$weight)
  m <- methods::as(lower, "generalMatrix")
  if (!is.null(names)) m@Dimnames <- list(names, names)
  m
}
