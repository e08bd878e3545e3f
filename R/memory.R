# Whether the full graph will fit in memory, asked before any search: a
# graph too large for the machine would otherwise end the call, or R, only
# after the search's hour.

# Bytes the path from neighbours to clusters takes beyond the data, per
# cell of the neighbour matrix: at 1e6 x 30 the peak held 4.98 GB with the
# data's 0.24 GB (bench/pipeline/results.csv), about 150 bytes a cell; the
# Jaccard pairs, igraph's constructor and Leiden's copies of the graph
# make most of it (bench/README.md). Rounded up.
bytes_per_cell <- 160
# Bytes a sketch adds per point beyond its own graph: its nearest sketch
# points (30 a point, made and then kept in the result), their votes a
# block at a time, the membership; at 1e7 with a sketch of 2e5 the peak
# was 3.4 GB above the data (bench/pipeline/sketch.csv).
bytes_per_point_sketched <- 260
# From this many cells on, verbose output gives the estimate.
estimate_from <- 2e7

memory_state <- new.env(parent = emptyenv())
memory_state$meminfo <- "/proc/meminfo"

# Bytes the system can give without swapping, where Linux tells it; NA
# elsewhere.
memory_available <- function() {
  info <- tryCatch(suppressWarnings(readLines(memory_state$meminfo, warn = FALSE)),
                   error = function(e) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  kb <- suppressWarnings(as.numeric(sub("^MemAvailable:\\s*([0-9]+)\\s*kB.*$", "\\1", line)))
  if (is.na(kb)) NA_real_ else kb * 1024
}

# The peak, beyond what R holds, of clustering n points with k neighbours
# each; with a sketch of `sketch` points, that of the sketch's graph and of
# carrying its clusters to all points.
memory_estimate <- function(n, k, sketch = NULL) {
  if (is.null(sketch)) return(bytes_per_cell * as.double(n) * k)
  bytes_per_cell * as.double(sketch) * k + bytes_per_point_sketched * as.double(n)
}

# The sketch sizes offered when the full graph will not fit.
sketch_sizes <- c(1, 2, 5) * rep(10^(4:7), each = 3)

# Refuses a clustering whose estimated peak exceeds the memory available,
# naming the estimate and the largest round sketch that would fit; says
# the estimate for large calls either way.
check_memory <- function(n, k, sketch, say, available = memory_available(), call = NULL) {
  need <- memory_estimate(n, k, sketch)
  if (as.double(if (is.null(sketch)) n else sketch) * k >= estimate_from) {
    say("Memory: about %s needed beyond the data, %s available", format_bytes(need),
        if (is.na(available)) "unknown" else format_bytes(available))
  }
  if (is.na(available) || need <= available) return(invisible())
  fits <- sketch_sizes[sketch_sizes < n & memory_estimate(n, k, sketch_sizes) <= available]
  advice <- if (length(fits)) {
    sprintf(paste(
      "Cluster a sketch instead: with `sketch = %s` the search, the graph and",
      "the clustering run on %s points chosen to cover the data (about %s),",
      "and every other point gets the cluster of its nearest sketch points."),
      sub("e\\+0*", "e", format(max(fits), scientific = TRUE)), count_text(max(fits)),
      format_bytes(memory_estimate(n, k, max(fits))))
  } else {
    "Even a sketch of 1e4 points would not fit; free memory, or use a machine with more."
  }
  abort(sprintf(paste(
    "Clustering %s points with `k` = %d %s needs about %s of memory beyond the",
    "data, and %s is available. %s"),
    count_text(n), k,
    if (is.null(sketch)) "through the full graph"
    else sprintf("through a sketch of %s", count_text(sketch)),
    format_bytes(need), format_bytes(available), advice),
    "quorlin_error_memory", call)
}

count_text <- function(n) format(n, big.mark = ",", scientific = FALSE)

format_bytes <- function(bytes) {
  if (bytes >= 1024^3) sprintf("%.1f GB", bytes / 1024^3) else sprintf("%.0f MB", bytes / 1024^2)
}
