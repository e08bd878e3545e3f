# What users hand in, and what is said when it is wrong: points, neighbour
# matrices in all their forms, and objects given where numbers belong.

# The points as a numeric matrix of doubles, row names kept. `what` names
# the points in messages, `rows` what their row names are.
as_points <- function(data, what = "`data`", rows = "the row names of `data`",
                      call = NULL) {
  sparse <- methods::is(data, "Matrix")
  if (sparse) data <- dense_points(data, what, call)
  if (inherits(data, "integer64")) {
    abort(sprintf(paste(
      "%s must be a numeric matrix, not an integer64 matrix, whose values R",
      "reads as other doubles; convert it with bit64 loaded first:",
      "`x <- matrix(as.double(x), nrow(x), dimnames = dimnames(x))`."), what), call = call)
  }
  hint <- object_hint(data, what)
  if (!is.null(hint)) abort(hint, call = call)
  # Points on disk stay there; a matrix of another package becomes a plain one.
  disk <- as_disk_points(data, what, rows, call)
  if (!is.null(disk)) return(disk)
  if (isS4(data) && length(dim(data)) == 2 && !methods::is(data, "Matrix")) {
    data <- tryCatch(as.matrix(data), error = function(e) data)
  }
  if (is.data.frame(data)) data <- frame_points(data, what, call)
  data <- as_plain_matrix(data)
  # Logical points are 0 and 1, as a pattern matrix's and a logical
  # DelayedMatrix's are.
  if (is.matrix(data) && is.logical(data) && !is.object(data)) storage.mode(data) <- "double"
  if (!is.matrix(data) || !is.numeric(data) || is.object(data)) {
    abort(sprintf("%s must be a numeric matrix or data frame, not %s.", what, describe(data)),
          call = call)
  }
  check_has_columns(data, what, call)
  if (anyNA(data) || any(is.infinite(data))) {
    bad <- which(!is.finite(data))
    abort_not_finite(what, length(bad), arrayInd(bad[1], dim(data)), call)
  }
  if (!sparse) counts_hint(data, what)
  check_unique_names(rownames(data), rows, call)
  # Converting a double matrix would copy it.
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

# A sparse matrix of points made dense, as the search needs it.
dense_points <- function(data, what, call = NULL) {
  counts_hint(data, what)
  cells <- as.double(nrow(data)) * ncol(data)
  if (cells > 2^28) {
    abort(sprintf(paste(
      "%s is a sparse matrix too large to make dense; reduce it to a",
      "few dozen principal components first, for example with",
      "irlba::prcomp_irlba()."), what), call = call)
  }
  if (cells > 5e6) {
    inform(sprintf(paste0(
      "Making the sparse %d x %d %s dense (%.0f MB) for the neighbour ",
      "search; reducing it to a few dozen principal components first, for ",
      "example with irlba::prcomp_irlba(), is much faster."),
      nrow(data), ncol(data), what, cells * 8 / 1e6), "quorlin_message_dense")
  }
  data <- Matrix::as.matrix(data)
  # A pattern (or logical) matrix: its points are where it holds 1.
  if (is.logical(data)) storage.mode(data) <- "double"
  data
}

# A data frame of points as a matrix, its columns all numeric.
frame_points <- function(data, what, call = NULL) {
  if (ncol(data) == 0) {
    abort(sprintf("%s is a data frame with no columns; give at least one coordinate per point.",
                  what), call = call)
  }
  numeric <- vapply(data, function(column) is.numeric(column) && !is.object(column),
                    logical(1))
  if (!all(numeric)) {
    first <- which(!numeric)[1]
    abort(sprintf(paste(
      "%s must have numeric columns only, but column `%s` is %s;",
      "leave it out, for example data[, c(\"x\", \"y\")]."),
      what, names(data)[first], describe(data[[first]], "column")), call = call)
  }
  as.matrix(data)
}

check_has_columns <- function(data, what, call = NULL) {
  if (ncol(data) == 0) {
    abort(sprintf("%s has no columns; give at least one coordinate per point.", what),
          call = call)
  }
}

# `count` values are NA, NaN or infinite, the first at `first` (row, column).
abort_not_finite <- function(what, count, first, call = NULL) {
  abort(sprintf(paste(
    "%s has %.0f %s (the first in row %d, column %d);",
    "remove those points or impute the values first."),
    what, count, if (count == 1) "value that is NA, NaN or infinite"
                 else "values that are NA, NaN or infinite",
    first[1], first[2]), call = call)
}

# A numeric matrix that only carries a class of its own (scran's
# reduced.dim.matrix, say), with dimensions of its own, is a matrix.
as_plain_matrix <- function(x) {
  if (!is.object(x) || isS4(x) || !is.matrix(x) || is.data.frame(x)) return(x)
  plain <- unclass(x)
  if (!is.matrix(plain) || !(is.double(plain) || is.integer(plain)) ||
      !identical(dim(plain), dim(x))) {
    return(x)
  }
  attributes(plain) <- list(dim = dim(plain), dimnames = dimnames(plain))
  plain
}

# A matrix of counts is rarely meant as points: say so, dense or sparse,
# and say which way it looks to lie. Counts are whole, not negative, with
# some values above 1, and either many zeros or, deeply sequenced, few
# zeros but many columns and totals spread over orders of magnitude (a
# standard deviation of at least 0.5 in log); points (principal
# components, coordinates) are neither. Genes' totals spread over orders
# of magnitude, cells' much less, so the side whose totals spread wider is
# taken for the genes.
counts_hint <- function(data, what) {
  sparse <- methods::is(data, "sparseMatrix")
  if (min(dim(data)) < 20) return(invisible())
  if (sparse) {
    data <- methods::as(data, "CsparseMatrix")
    # A pattern matrix holds no values: ones, not counts.
    if (!methods::.hasSlot(data, "x") || is.logical(data@x)) return(invisible())
    values <- data@x[seq_len(min(length(data@x), 1e5))]
    zeros <- 1 - length(data@x) / (as.double(nrow(data)) * ncol(data))
  } else {
    if (!is.numeric(data) || !length(data)) return(invisible())
    values <- data[unique(round(seq(1, length(data), length.out = min(length(data), 1e5))))]
    zeros <- mean(values == 0)
  }
  if (!length(values) || any(values != round(values)) || any(values < 0) ||
      !any(values > 1)) {
    return(invisible())
  }
  if (zeros < 0.3 && ncol(data) < counts_columns) return(invisible())
  spread <- function(totals) stats::sd(log1p(as.numeric(totals)))
  rows <- spread(Matrix::rowSums(data))
  columns <- spread(Matrix::colSums(data))
  if (zeros < 0.3 && max(rows, columns) < 0.5) return(invisible())
  genes_in_rows <- rows > columns
  advice <- if (genes_in_rows) {
    paste(
      "Its rows look like genes (their totals spread wider than its columns'):",
      "if its columns are the cells, cluster them on a few dozen principal",
      "components of the normalised counts, for example cluster_points(sce)",
      "after scater::runPCA(), or at least on t() of the matrix.")
  } else {
    paste(
      "Cluster cells on a few dozen principal components of the normalised",
      "counts instead, for example cluster_points(sce) after scater::runPCA(),",
      "or cluster_points(seurat) after Seurat::RunPCA().")
  }
  inform(sprintf(paste(
    "%s looks like a matrix of counts (%d x %d, %s, whole numbers): its rows",
    "are clustered as points. %s"), what, nrow(data), ncol(data),
    if (sparse) "sparse" else "dense", advice), "quorlin_message_counts")
}

# Columns from which counts with few zeros are taken for counts: more than
# the dimensions points are clustered in.
counts_columns <- 100

# Names must tell the points apart to travel with them.
check_unique_names <- function(names, rows, call = NULL) {
  if (is.null(names)) return(invisible())
  if (anyNA(names)) {
    abort(sprintf("%s hold NA; give every point a name, or none.", upper_first(rows)),
          call = call)
  }
  duplicate <- anyDuplicated(names)
  if (duplicate) {
    abort(sprintf(
      "%s are not unique: \"%s\" names more than one row; give each point its own name.",
      upper_first(rows), names[duplicate]), call = call)
  }
}

upper_first <- function(text) paste0(toupper(substr(text, 1, 1)), substring(text, 2))

# The index matrix of a neighbour search: the matrix itself, the list that
# RANN::nn2() (`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`) returns, or
# SeuratObject's Neighbor object (its cells become the row names).
as_neighbours <- function(neighbours, call = NULL) {
  if (methods::is(neighbours, "Neighbor")) neighbours <- neighbor_matrix(neighbours, call)
  if (is.list(neighbours) && !is.data.frame(neighbours) && !inherits(neighbours, "igraph")) {
    neighbours <- search_index_matrix(neighbours, call)
  }
  if (is.data.frame(neighbours)) {
    abort(paste("`neighbours` must be a matrix of row numbers, not a",
                "data frame; convert it with as.matrix()."), call = call)
  }
  if (inherits(neighbours, "igraph")) {
    abort(paste(
      "`neighbours` must be a matrix of row numbers, not an igraph graph; give",
      "the neighbour matrix the graph was built from, such as",
      "RANN::nn2(data, k = 30)$nn.idx."), call = call)
  }
  if (inherits(neighbours, "integer64")) {
    abort(paste(
      "`neighbours` must be a matrix of row numbers, not an integer64 matrix,",
      "whose numbers R reads as other doubles; convert it with",
      "`neighbours[] <- as.integer(neighbours)` and `class(neighbours) <- NULL`."),
      call = call)
  }
  neighbours <- as_plain_matrix(neighbours)
  if (!is.matrix(neighbours) || !(is.integer(neighbours) || is.double(neighbours)) ||
      is.object(neighbours)) {
    abort(sprintf(paste(
      "`neighbours` must be a matrix of row numbers, not %s; give",
      "the index matrix of a neighbour search, such as",
      "RANN::nn2(data, k = 30)$nn.idx."), describe(neighbours)), call = call)
  }
  if (ncol(neighbours) == 0) {
    abort(paste(
      "`neighbours` has no columns: each row must list at least one",
      "neighbour, usually the point itself first."), call = call)
  }
  check_unique_names(rownames(neighbours), "the row names of `neighbours`", call)
  neighbours
}

# The index matrix of a search's whole result: RANN::nn2()'s or
# RcppHNSW::hnsw_knn()'s.
search_index_matrix <- function(result, call = NULL) {
  given <- intersect(c("nn.idx", "idx"), names(result))
  if (length(given) == 2) {
    abort(paste(
      "`neighbours` is a list with both `nn.idx` and `idx`; give the index",
      "matrix you mean itself, for example `neighbours = result$nn.idx`."), call = call)
  }
  if (length(given) == 0 || !is.matrix(result[[given]])) {
    abort(paste(
      "`neighbours` is a list without an index matrix: give the matrix of",
      "1-based row numbers itself, or the whole result of RANN::nn2()",
      "(`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`)."), call = call)
  }
  if (identical(given, "nn.idx")) check_radius_padding(result, call)
  result[[given]]
}

# A Neighbor's index matrix, rows named by its cells; read from its slots,
# as its accessors fail without a word of why on a damaged one.
neighbor_matrix <- function(neighbor, call = NULL) {
  check_installed("SeuratObject", "to read a Neighbor object", call)
  index <- methods::slot(neighbor, "nn.idx")
  cells <- methods::slot(neighbor, "cell.names")
  if (!is.matrix(index) || (length(cells) && length(cells) != nrow(index))) {
    abort(sprintf(paste(
      "`neighbours` is a damaged Neighbor object: it names %d cells for %s.",
      "Find the neighbours again, for example with",
      "Seurat::FindNeighbors(return.neighbor = TRUE)."),
      length(cells), if (is.matrix(index)) sprintf("%d rows", nrow(index))
                     else describe(index)), call = call)
  }
  if (length(cells)) rownames(index) <- cells
  index
}

# Given points and neighbours describe the same points in the same order:
# counted always, and by name where both have names.
check_aligned <- function(points, neighbours, what = "`data`", call = NULL) {
  if (nrow(points) != nrow(neighbours)) {
    abort(sprintf("`neighbours` has %d rows but %s has %d.", nrow(neighbours), what,
                  nrow(points)), call = call)
  }
  a <- rownames(points)
  b <- rownames(neighbours)
  if (is.null(a) || is.null(b) || identical(a, b)) return(invisible())
  first <- which(a != b)[1]
  abort(sprintf(paste(
    "The rows of `neighbours` are not the points of %s in their order: row %d",
    "is \"%s\" in `neighbours` but \"%s\" in %s%s. Give the neighbours of",
    "these points, in their order."), what, first, b[first], a[first], what,
    if (setequal(a, b)) " (the same names in another order)" else ""), call = call)
}

# RANN's radius search pads with index 0 (and distance 1.340781e+154) where
# it found fewer neighbours than asked for.
check_radius_padding <- function(result, call = NULL) {
  idx <- result$nn.idx
  if (!is.numeric(idx) || !any(idx == 0, na.rm = TRUE)) return(invisible())
  dists <- result$nn.dists
  if (is.matrix(dists) && identical(dim(dists), dim(idx)) &&
      all(dists[which(idx == 0)] > 1e150)) {
    abort(paste(
      "`neighbours` comes from RANN's radius search: its zeros are no row",
      "numbers but mark neighbours the search did not find within the",
      "radius. Use the k-nearest-neighbour search (RANN::nn2() without",
      "`searchtype = \"radius\"`), so that every point has `k` neighbours."), call = call)
  }
}

# What the routine's out-of-bounds error means for a neighbour matrix.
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
            if (max(neighbours, na.rm = TRUE) >= n) sprintf("%d", n)
            else "values that are not whole or below 0", n)
  } else {
    sprintf(paste("`neighbours` holds a value above %d, its number of rows; every value must",
                  "name one of its rows."), n)
  }
}

# Whether a matrix can be 0-based row numbers: whole, none below 0 or
# above n - 1.
zero_based <- function(neighbours) {
  range <- range(neighbours, na.rm = TRUE)
  range[1] >= 0 && range[2] <= nrow(neighbours) - 1 &&
    all(neighbours == round(neighbours), na.rm = TRUE)
}

# Whether its zeros are padding: there are some, each followed only by
# zeros, and none in the first column, where a search lists the point itself.
padded <- function(neighbours) {
  zero <- neighbours == 0 & !is.na(neighbours)
  if (!any(zero) || any(zero[, 1])) return(FALSE)
  m <- ncol(neighbours)
  m < 2 || all(zero[, -1, drop = FALSE] >= zero[, -m, drop = FALSE])
}

# Where a single-cell object is given as coordinates, what to pass instead.
object_hint <- function(x, what = "`data`") {
  hints <- c(
    Seurat = paste("cluster_points(obj) clusters a Seurat object itself (its \"pca\" reduction",
                   "by default), or give Embeddings(obj, \"pca\")"),
    DimReduc = "cluster_points() takes a DimReduc itself, or give Embeddings(reduction)",
    SingleCellExperiment = paste("cluster_points(sce) clusters a SingleCellExperiment itself",
                                 "(its \"PCA\" reducedDim by default), or give",
                                 "reducedDim(sce, \"PCA\")"),
    SummarizedExperiment = paste("give a matrix with one row per cell, such as the principal",
                                 "components of the cells"),
    Neighbor = "give it as `neighbours`, or its matrix Indices(nb)"
  )
  for (class in names(hints)) {
    if (methods::is(x, class)) {
      return(sprintf("%s must be a numeric matrix or data frame, not %s; %s.",
                     what, describe(x), hints[[class]]))
    }
  }
  NULL
}
