# Each point's nearest sketch points, by which a sketch's clusters reach
# all points: a matrix in memory, or for points on disk an HDF5 file,
# written a block of the placing at a time and read a block of the vote
# at a time, so that the R process never holds their 120 bytes a point.

# Rows a block of the placing holds for each thread (or worker) where the
# points are on disk: a block's answers take about 15 MB a thread in R
# while they are checked and written. At 3e6 points on one thread the
# peak was 901 MB in blocks of 2^17 rows, 1022 MB in blocks of 2^18, for
# 3 % more time. The rewrite after a sketch grows reads and writes blocks
# of this many rows.
placing_rows <- 2^17

# The HDF5 file's compression: level 1 halves the file (66 against 122 MB
# at 1e6 points) for about 1 s more a million points, against the
# placing's minute.
nearest_level <- 1L

# Whether the nearest sketch points of `points` go to a file: points on
# disk, where HDF5Array can write one (it reads the points of an HDF5
# file already), or a `file` the user names.
nearest_in_file <- function(points, file = NULL, call = NULL) {
  if (!is.null(file)) {
    check_installed("HDF5Array", "to keep the nearest sketch points in `nearest_file`", call)
    return(TRUE)
  }
  on_disk(points) && requireNamespace("HDF5Array", quietly = TRUE)
}

# `nearest_file` as given: NULL, or the path of a file that does not exist
# yet, in a directory that does. Without a sketch there is nothing to keep.
check_nearest_file <- function(file, unused = FALSE, call = NULL) {
  if (is.null(file)) return(NULL)
  if (unused) {
    warn("`nearest_file` is not used without a `sketch`: only a sketch places points.",
         "quorlin_warning_ignored", call)
    return(NULL)
  }
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    abort(sprintf("`nearest_file` must be the path of a file to make, not %s.",
                  describe(file)), call = call)
  }
  if (file.exists(file)) {
    abort(sprintf(paste(
      "`nearest_file` is \"%s\", which exists already; name a new file, or remove",
      "that one first."), file), "quorlin_error_file", call)
  }
  if (!dir.exists(dirname(file))) {
    abort(sprintf("`nearest_file` is \"%s\", in a directory that does not exist.", file),
          "quorlin_error_file", call)
  }
  normalizePath(file, mustWork = FALSE)
}

# Where the placing's answers go, a block at a time: write(nn) keeps the
# next rows, and done() returns all of them. With `to_file`, each block is
# written to a temporary HDF5 file, and done(path) returns them as a
# DelayedMatrix of that file moved to `path` (or left where it is), so a
# user's path gets a whole file or none.
nearest_sink <- function(to_file = FALSE) {
  blocks <- list()
  temp <- NULL
  write <- function(nn) {
    if (!to_file) {
      blocks[[length(blocks) + 1L]] <<- nn
      return(invisible())
    }
    if (is.null(temp)) temp <<- tempfile("quorlin-nearest-", tmpdir = tempdir(check = TRUE),
                                         fileext = ".h5")
    name <- sprintf("nearest%05d", length(blocks) + 1L)
    HDF5Array::writeHDF5Array(nn, temp, name, chunkdim = c(min(nrow(nn), 16384L), ncol(nn)),
                              level = nearest_level, verbose = FALSE)
    blocks[[length(blocks) + 1L]] <<- name
    invisible()
  }
  done <- function(path = NULL) {
    if (!to_file) {
      nn <- if (length(blocks) == 1) blocks[[1]] else do.call(rbind, blocks)
      # Held once, so that a change to it copies nothing.
      blocks <<- list()
      return(nn)
    }
    if (!is.null(path) && !move_file(temp, path)) {
      abort(sprintf("The nearest sketch points could not be written to \"%s\".", path),
            "quorlin_error_file")
    }
    nearest_matrix(path %||% temp, unlist(blocks))
  }
  list(write = write, done = done)
}

# The blocks `names` of an HDF5 file, one below the other.
nearest_matrix <- function(path, names) {
  parts <- lapply(names, function(name) HDF5Array::HDF5Array(path, name))
  if (length(parts) == 1) parts[[1]] else do.call(rbind, parts)
}

move_file <- function(from, to) {
  file.rename(from, to) || (file.copy(from, to) && file.remove(from))
}

# Rows of the nearest sketch points, as an integer matrix.
nearest_rows <- function(nearest, rows) read_block(nearest, rows, "integer")

# The file that holds nearest sketch points kept on disk, or NULL.
nearest_path <- function(nearest) {
  if (is.matrix(nearest)) return(NULL)
  unique(vapply(DelayedArray::seedApply(nearest, HDF5Array::path), identity, character(1)))
}

# Nearest sketch points in a file, renumbered (`map`, the new number of
# each old one) and with the rows `again` replaced by `answers`, a block
# at a time into a sink of their own.
nearest_renumbered <- function(nearest, map, again, answers) {
  sink <- nearest_sink(TRUE)
  for (rows in row_blocks(nrow(nearest), placing_rows)) {
    nn <- nearest_rows(nearest, rows)
    nn[] <- map[nn]
    mine <- which(again >= rows[1] & again <= rows[length(rows)])
    if (length(mine)) nn[again[mine] - rows[1] + 1L, ] <- answers[mine, , drop = FALSE]
    sink$write(nn)
  }
  sink
}

# Nearest sketch points in a file: their file still there, and as many
# rows as points; their numbers are checked as the vote reads them.
check_nearest_file_sound <- function(nearest, n, damaged) {
  check_installed("HDF5Array", "to read the sketch's nearest sketch points")
  path <- tryCatch(nearest_path(nearest), error = function(e) NULL)
  if (is.null(path) || !all(file.exists(path))) {
    damaged(sprintf(paste(
      "the file that held its nearest sketch points%s is gone (a temporary file",
      "goes with the R session that made it: give `nearest_file` to keep one)"),
      if (length(path)) sprintf(", \"%s\",", path[1]) else ""))
  }
  if (DelayedArray::type(nearest) != "integer" || nrow(nearest) != n) {
    damaged("its `sketch` has no nearest sketch points for every point")
  }
  invisible()
}

abort_nearest_damaged <- function(nearest) {
  abort(sprintf(paste(
    "The nearest sketch points in \"%s\" are not this sketch's: cluster the points",
    "again with cluster_points()."), nearest_path(nearest)[1]))
}
