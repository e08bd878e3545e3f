# A search's answers for a block of points come back from its workers as
# one integer matrix: the row numbers, then the bits of `width` distances a
# row (k, the nearest's only, or none), a float's for HNSW, which computes
# in single precision, a double's in two columns for the kd-tree and the
# brute force. So every runner fills one matrix by row, and a distance
# takes the bytes its precision holds and no more.

# The row numbers `nn` with the first `width` columns of `distances`.
packed_answers <- function(nn, distances, width, precision) {
  if (width == 0) return(nn)
  cbind(nn, bits_of(distances[, seq_len(width), drop = FALSE], precision))
}

# The row numbers (the first `k` columns) and the distances of answers
# packed_answers() made, whole or in the two parts a runner split them in.
unpacked_answers <- function(packed, k, precision) {
  if (inherits(packed, "quorlin_answers_parts")) {
    distances <- if (ncol(packed$rest)) values_of(packed$rest, precision)
    return(list(nn = packed$head, distances = distances))
  }
  nn <- packed[, seq_len(k), drop = FALSE]
  if (ncol(packed) == k) return(list(nn = nn, distances = NULL))
  bits <- packed[, -seq_len(k), drop = FALSE]
  list(nn = nn, distances = values_of(bits, precision))
}

bits_of <- function(x, precision) {
  size <- if (precision == "single") 4L else 8L
  bits <- readBin(writeBin(as.vector(x), raw(), size = size, endian = "little"), "integer",
                  n = length(x) * size / 4L, endian = "little")
  if (size == 4L) return(matrix(bits, nrow(x)))
  # A double's two halves, in two blocks of columns.
  cbind(matrix(bits[c(TRUE, FALSE)], nrow(x)), matrix(bits[c(FALSE, TRUE)], nrow(x)))
}

values_of <- function(bits, precision) {
  if (precision == "single") {
    values <- readBin(writeBin(as.vector(bits), raw(), endian = "little"), "double",
                      n = length(bits), size = 4L, endian = "little")
    return(matrix(values, nrow(bits)))
  }
  width <- ncol(bits) / 2L
  halves <- integer(length(bits))
  halves[c(TRUE, FALSE)] <- bits[, seq_len(width)]
  halves[c(FALSE, TRUE)] <- bits[, width + seq_len(width)]
  matrix(readBin(writeBin(halves, raw(), endian = "little"), "double", n = length(halves) / 2L,
                 endian = "little"), nrow(bits))
}

# Answers `found` with those of its rows `rows` replaced by `answers`.
answers_into <- function(found, rows, answers) {
  found$nn[rows, ] <- answers$nn
  if (!is.null(found$distances)) found$distances[rows, ] <- answers$distances
  found
}

# Packed answers as a runner fills them, in two matrices: the row numbers
# (`head`) and the distances' bits (`rest`).
answers_parts <- function(head, rest) {
  structure(list(head = head, rest = rest), class = "quorlin_answers_parts")
}

# Where a runner's answers go as its blocks arrive, in any order: each
# block's rows (of 1 to `count`) fill rows of one integer matrix, made at
# the first block, the answer for row i going to row at[i] at the end (a
# column at a time, so that the move holds one column more, not a copy);
# without `at`, the blocks are bound in the order of their numbers. With
# `head`, the first `head` columns and the rest fill two matrices, given
# as answers_parts(), so that splitting them costs no copy of either. The
# matrices live in this closure, where they change in place (a matrix in
# an environment that another function fills is copied at every block).
answer_store <- function(count, at = NULL, head = NULL) {
  found <- list()
  into <- NULL
  rest <- NULL
  put <- function(block, result, number = length(found) + 1L) {
    if (is.null(at)) {
      found[[number]] <<- result
      return(invisible())
    }
    if (is.null(into)) {
      into <<- matrix(0L, count, head %||% ncol(result))
      rest <<- matrix(0L, count, if (is.null(head)) 0L else ncol(result) - head)
    }
    if (is.null(head)) {
      into[block, ] <<- result
    } else {
      into[block, ] <<- result[, seq_len(head), drop = FALSE]
      rest[block, ] <<- result[, -seq_len(head), drop = FALSE]
    }
    invisible()
  }
  value <- function() {
    if (is.null(at)) return(do.call(rbind, found))
    if (!identical(at, seq_len(count))) {
      # Each column moved leaves a column's copy for R's collector: 30 of
      # them held as much again as the answers, 1.2 GB at 1e7 points.
      for (j in seq_len(ncol(into))) {
        into[at, j] <<- into[, j]
        if (j %% 8 == 0) collect_garbage(8 * count)
      }
      for (j in seq_len(ncol(rest))) rest[at, j] <<- rest[, j]
    }
    answers <- if (is.null(head)) into else answers_parts(into, rest)
    # The store keeps no reference to them.
    into <<- NULL
    rest <<- NULL
    answers
  }
  list(put = put, value = value)
}
