# The one reader of points, in memory (a matrix) or on disk (a
# DelayedMatrix: an HDF5 file through HDF5Array, say). Points on disk are
# read a block of rows at a time, never whole, where a sketch is
# clustered: the checks, the scaling's column ranges, the sketch's pool and
# the placing each read the blocks they need, so that the peak holds the
# sketch and the answers, not the data. The full graph needs every point
# in its index, so there the points are read into memory.

# Values a block of rows holds: 32 MB of doubles.
disk_block_values <- 2^22
# Rows of the evenly spaced sample that the counts hint and the search's
# scaling look at.
spread_sample <- 1e4

# The DelayedMatrix `data` as points, checked as as_points() checks a
# matrix, a block at a time; NULL where `data` is not one. The same pass
# keeps what the search's scaling needs of all points, its columns'
# ranges and an evenly spaced sample (column_ranges(), bulk_spread()), in
# the attribute "quorlin_read" of the points returned (not of the user's):
# each pass costs a read of the whole file.
as_disk_points <- function(data, what = "`data`", rows = "the row names of `data`",
                           call = NULL) {
  if (!methods::is(data, "DelayedMatrix")) return(NULL)
  type <- DelayedArray::type(data)
  if (!type %in% c("double", "integer", "logical")) {
    abort(sprintf("%s must be numeric, not a DelayedMatrix of type %s.", what, type),
          call = call)
  }
  check_has_columns(data, what, call)
  bad <- 0
  first <- NULL
  ranges <- rbind(rep(Inf, ncol(data)), -Inf)
  picked <- evenly(nrow(data), spread_sample)
  sample <- NULL
  blocks <- row_blocks(nrow(data), disk_block_rows(data))
  for (b in seq_along(blocks)) {
    block <- blocks[[b]]
    # The blocks read pile up until R collects them, by more the more
    # points there are: at 3e6 x 20 the pass rose 305 MB without.
    if (b %% 8 == 0) collect_garbage(nrow(data))
    x <- read_rows(data, block)
    finite <- is.finite(x)
    if (all(finite)) {
      ranges <- widened(ranges, x)
      sample <- rbind(sample, x[match(picked[picked %in% block], block), , drop = FALSE])
      next
    }
    # The first in the matrix's own order, column by column, as for a matrix.
    where <- which(!finite)
    at <- arrayInd(where[1], dim(x))
    if (is.null(first) || at[2] < first[2]) first <- c(block[at[1]], at[2])
    bad <- bad + length(where)
  }
  if (bad > 0) abort_not_finite(what, bad, first, call)
  collect_garbage(nrow(data))
  counts_hint(sample, what)
  check_unique_names(rownames(data), rows, call)
  attr(data, "quorlin_read") <- list(ranges = ranges, sample = sample)
  data
}

# Whether `points` are on disk, read in blocks as they are needed.
on_disk <- function(points) !is.null(points) && !is.matrix(points)

# What as_disk_points() kept of points on disk, or NULL.
read_before <- function(points, what) {
  if (!on_disk(points)) return(NULL)
  attr(points, "quorlin_read")[[what]]
}

# Rows of the points as a matrix of doubles, read where they are on disk:
# many rows a block at a time into one matrix, since a read holds copies
# of what it reads (the sketch's pool of 1e6 rows at 1e7 x 30 rose the
# peak 435 MB in one read, for 240 MB of points).
read_rows <- function(points, rows) {
  if (!on_disk(points)) return(points[rows, , drop = FALSE])
  size <- disk_block_rows(points)
  if (length(rows) <= size) return(read_block(points, rows))
  x <- matrix(0, length(rows), ncol(points), dimnames = list(rownames(points)[rows],
                                                            colnames(points)))
  # A loop of this frame's, so that the matrix fills in place.
  for (at in row_blocks(length(rows), size)) x[at, ] <- read_block(points, rows[at])
  x
}

# Rows of a matrix in memory or on disk, read, as `mode` holds them.
read_block <- function(points, rows, mode = "double") {
  x <- realised(points[rows, , drop = FALSE])
  if (storage.mode(x) != mode) storage.mode(x) <- mode
  x
}

# Rows a block of `points` holds: at most 65536, and a block's values on
# disk.
disk_block_rows <- function(points, values = disk_block_values) {
  if (!on_disk(points)) 65536 else max(1, floor(values / ncol(points)))
}

# Calls fun(x, rows) on consecutive blocks of rows of `data`, read.
for_row_blocks <- function(data, fun, values = disk_block_values) {
  for (rows in row_blocks(nrow(data), disk_block_rows(data, values))) {
    fun(read_rows(data, rows), rows)
  }
  invisible()
}

# The points in memory, for the full graph.
read_all <- function(points, say = function(...) NULL) {
  if (!on_disk(points)) return(points)
  timed(say, sprintf(paste(
    "Reading the %d x %d points into memory (%s): the full graph needs them all;",
    "a `sketch` reads them in blocks"), nrow(points), ncol(points),
    format_bytes(8 * as.double(nrow(points)) * ncol(points))),
    read_rows(points, seq_len(nrow(points))))
}

# A block as a plain matrix: points on disk (a DelayedMatrix) are read here.
realised <- function(block) {
  if (is.matrix(block)) return(block)
  package <- attr(class(block), "package")
  if (!is.null(package)) loadNamespace(package)
  as.matrix(block)
}

# Consecutive blocks of 1 to n, as compact sequences: split() of 1e7 rows
# held some 200 MB for a moment.
row_blocks <- function(n, size = 65536) {
  if (n < 1) return(list())
  lapply(seq(1, n, by = size), function(start) seq.int(start, min(n, start + size - 1)))
}

# Up to `count` rows spread evenly over 1 to n.
evenly <- function(n, count) unique(round(seq(1, n, length.out = min(n, count))))

# Each column's least and largest value, as a 2 x columns matrix: column by
# column in memory (apply() would copy the whole matrix first), a block of
# rows at a time on disk.
column_ranges <- function(data) {
  if (!on_disk(data)) {
    return(vapply(seq_len(ncol(data)), function(j) range(data[, j]), numeric(2)))
  }
  kept <- read_before(data, "ranges")
  if (!is.null(kept)) return(kept)
  ranges <- rbind(rep(Inf, ncol(data)), -Inf)
  for_row_blocks(data, function(x, rows) ranges <<- widened(ranges, x))
  ranges
}

# Column ranges widened to hold the rows of `x`.
widened <- function(ranges, x) {
  within <- column_ranges(x)
  rbind(pmin(ranges[1, ], within[1, ]), pmax(ranges[2, ], within[2, ]))
}

# The typical spread of the data: the median over its columns of the range
# between their 1st and 99th percentiles on an evenly spaced sample, or of
# their whole range where that is 0.
bulk_spread <- function(data, centre = 0) {
  sample <- read_before(data, "sample") %||% read_rows(data, evenly(nrow(data), spread_sample))
  if (!identical(centre, 0)) sample <- sample - rep(centre, each = nrow(sample))
  spread <- apply(sample, 2, function(x) {
    q <- stats::quantile(x, c(0.01, 0.99), names = FALSE)
    if (q[2] > q[1]) q[2] - q[1] else diff(range(x))
  })
  spread <- spread[spread > 0]
  if (!length(spread)) return(0)
  stats::median(spread)
}

# A block of points as the search compares them: read, and scaled where the
# context says how.
prepared <- function(block, context) {
  x <- realised(block)
  if (!is.null(context$transform)) x <- context$transform(x)
  x
}
