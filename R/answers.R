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
