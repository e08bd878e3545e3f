# Whether the full graph will fit in memory, asked before any search: a
# graph too large for the machine would otherwise end the call, or R, only
# after the search's hour.

# Bytes the path from neighbours to clusters takes beyond the data, per
# cell of the neighbour matrix: at 1e6 x 30 the peak held 4.98 GB with the
# data's 0.24 GB (bench/pipeline/results.csv), about 150 bytes a cell; the
# Jaccard pairs, igraph's constructor and Leiden's copies of the graph
# make most of it (bench/README.md). Rounded up to 160, and 8 more for the
# distances to the neighbours the result keeps.
bytes_per_cell <- 168
# Bytes a sketch adds per point beyond its own graph: its nearest sketch
# points (30 a point, made and then kept in the result), their votes a
# block at a time, the membership; at 1e7 with a sketch of 2e5 the peak
# was 3.4 GB above the data (bench/pipeline/sketch.csv).
bytes_per_point_sketched <- 260
# The same where the nearest sketch points go to a file (nearest.R), and
# the coordinates stay in the points' file: the clusters, the vote's and
# their numbering's (16 bytes); from 1e6 to 3e6 points on disk the peak
# grew by 0 to 5 bytes a point (bench/pipeline/disk.csv), and names take
# more.
bytes_per_point_in_file <- 20
# From this many cells on, verbose output gives the estimate.
estimate_from <- 2e7

memory_state <- new.env(parent = emptyenv())
# Where Linux tells what may be used; tests point these elsewhere.
memory_state$meminfo <- "/proc/meminfo"
memory_state$cgroup <- "/proc/self/cgroup"
memory_state$cgroup_root <- "/sys/fs/cgroup"
memory_state$limits <- "/proc/self/limits"
memory_state$status <- "/proc/self/status"

# Bytes the call's processes may still take together: the least of what
# the system can give without swapping (MemAvailable) and what the control
# group may still take (a container's or a Slurm job's limit, cgroup v2 or
# v1, less what it uses); NA where neither is known. The attribute "source"
# names the one that binds. The address-space limit binds each process on
# its own: address_space_available().
memory_available <- function() {
  sources <- c(system = meminfo_available(), `the control group's limit` = cgroup_available())
  sources <- sources[!is.na(sources)]
  if (!length(sources)) return(NA_real_)
  least <- which.min(sources)
  structure(unname(sources[least]), source = names(sources)[least])
}

read_lines <- function(file) {
  tryCatch(suppressWarnings(readLines(file, warn = FALSE)), error = function(e) character())
}

# The number a file holds on its first line, NA where it holds none.
read_number <- function(file) suppressWarnings(as.numeric(read_lines(file)[1]))

# The number after `label` in a line of `lines`, times `unit`; NA if none.
field <- function(lines, label, unit = 1) {
  line <- grep(paste0("^", label), lines, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  value <- suppressWarnings(as.numeric(sub(paste0("^", label, "\\s*([0-9]+).*$"), "\\1", line)))
  value * unit
}

meminfo_available <- function() field(read_lines(memory_state$meminfo), "MemAvailable:", 1024)

# The least room left in the process's control group and those above it,
# under cgroup v2 (memory.max) or v1 (memory.limit_in_bytes). Page cache
# that can be reclaimed (inactive files) does not count as used.
cgroup_available <- function() {
  lines <- read_lines(memory_state$cgroup)
  root <- memory_state$cgroup_root
  v1 <- grep("^[0-9]+:([^:]*,)?memory(,[^:]*)?:", lines, value = TRUE)
  v2 <- grep("^0::", lines, value = TRUE)
  if (length(v1) == 1) {
    base <- file.path(root, "memory")
    path <- sub("^[^:]*:[^:]*:", "", v1)
    files <- c(limit = "memory.limit_in_bytes", usage = "memory.usage_in_bytes",
               inactive = "total_inactive_file")
  } else if (length(v2) == 1) {
    base <- root
    path <- sub("^0::", "", v2)
    files <- c(limit = "memory.max", usage = "memory.current", inactive = "inactive_file")
  } else {
    return(NA_real_)
  }
  # Within a namespace the group's path may not be there: the mount's root
  # is then the group.
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  parts <- parts[nzchar(parts)]
  dirs <- vapply(rev(seq_along(parts)), function(i) {
    do.call(file.path, as.list(c(base, parts[seq_len(i)])))
  }, "")
  dirs <- c(dirs[dir.exists(dirs)], base)
  room <- vapply(dirs, function(dir) {
    limit <- read_number(file.path(dir, files[["limit"]]))
    # "max", or v1's page-rounded 2^63: no limit.
    if (is.na(limit) || limit >= 2^60) return(NA_real_)
    usage <- read_number(file.path(dir, files[["usage"]]))
    if (is.na(usage)) return(NA_real_)
    inactive <- field(read_lines(file.path(dir, "memory.stat")), paste0(files[["inactive"]], " "))
    max(0, limit - usage + if (is.na(inactive)) 0 else min(inactive, usage))
  }, numeric(1))
  if (all(is.na(room))) NA_real_ else min(room, na.rm = TRUE)
}

# The address space the limit leaves beyond what the process has mapped.
address_space_available <- function() {
  limits <- grep("^Max address space", read_lines(memory_state$limits), value = TRUE)
  if (length(limits) != 1) return(NA_real_)
  soft <- suppressWarnings(as.numeric(strsplit(trimws(sub("^Max address space", "", limits)),
                                               "\\s+")[[1]][1]))
  if (is.na(soft)) return(NA_real_)
  size <- field(read_lines(memory_state$status), "VmSize:", 1024)
  max(0, soft - if (is.na(size)) 0 else size)
}

# Bytes the search of `m` points in `dims` columns holds beyond the data on
# `threads`, as its backend's memory model says; "auto" may take either.
search_bytes <- function(m, dims, threads = 1, search = "auto") {
  if (!dims) return(0)
  searches <- if (search == "auto") names(search_backends) else search
  max(vapply(searches, function(s) search_backend(s)$bytes(as.double(m), dims, threads), 0))
}

# The peak, beyond what R holds, of clustering n points with k neighbours
# each; with a sketch of `sketch` points, that of the sketch's graph and of
# carrying its clusters to all points. The search's own (search_bytes())
# comes on top where the points are given (`dims` columns), and points on
# disk read for the full graph (`on_disk`); a sketch's nearest sketch
# points may go to a file (`in_file`).
memory_estimate <- function(n, k, sketch = NULL, dims = 0, threads = 1, search = "auto",
                            on_disk = FALSE, in_file = FALSE) {
  searched <- if (is.null(sketch)) n else sketch
  graph <- bytes_per_cell * as.double(searched) * k
  if (on_disk && is.null(sketch)) graph <- graph + 8 * as.double(n) * dims
  if (!is.null(sketch)) {
    per_point <- if (in_file) bytes_per_point_in_file else bytes_per_point_sketched
    graph <- graph + per_point * as.double(n)
  }
  graph + search_bytes(searched, dims, threads, search)
}

# The sketch sizes offered when the full graph will not fit.
sketch_sizes <- c(1, 2, 5) * rep(10^(4:7), each = 3)

# Refuses a clustering whose estimated peak exceeds the memory available,
# naming the estimate and the largest round sketch that would fit; says
# the estimate for large calls either way.
# The sketches offered are those cluster_points() would take: at least
# twice `k`, fewer than the points, within the graph's edge limit; where none
# fits, the advice is what can be done instead. `available` binds all the
# call's processes together, `address_space` each on its own, which holds
# the work of one thread.
check_memory <- function(n, k, sketch, say, available = memory_available(), call = NULL,
                         dims = 0, threads = 1, search = "auto",
                         address_space = address_space_available(), on_disk = FALSE,
                         in_file = FALSE) {
  estimate <- function(size, on = threads) {
    memory_estimate(n, k, size, dims, on, search, on_disk, in_file)
  }
  # All the call's processes together, against the memory available; one
  # process, which holds the work of one thread, against its address space.
  within_total <- function(size) is.na(available) || estimate(size) <= available
  within_one <- function(size) is.na(address_space) || estimate(size, 1) <= address_space
  fits <- function(size) within_total(size) && within_one(size)
  need <- estimate(sketch)
  if (as.double(if (is.null(sketch)) n else sketch) * k >= estimate_from) {
    say("Memory: about %s needed beyond the data, %s available", format_bytes(need),
        if (is.na(available)) "unknown" else format_bytes(available))
  }
  if (fits(sketch)) return(invisible())
  total <- !within_total(sketch)
  one <- !within_one(sketch)
  # Each figure beside the limit it is held against.
  against <- function(size) {
    paste(c(if (total) sprintf("%s against %s", format_bytes(estimate(size)), room_text(available)),
            if (one) sprintf("%s in one process against the %s", format_bytes(estimate(size, 1)),
                             address_space_text(address_space))),
          collapse = ", ")
  }
  valid <- sketch_sizes[sketch_sizes >= 2 * k & sketch_sizes < n &
                          sketch_sizes * k <= .Machine$integer.max]
  fitting <- valid[vapply(valid, fits, logical(1))]
  advice <- memory_advice(valid, fitting, against, threads)
  needs <- c(
    if (total) sprintf("about %s of memory beyond the data, and %s", format_bytes(need),
                       room_text(available, "is available")),
    if (one) sprintf(paste("about %s of memory beyond the data in one process, and the %s"),
                     format_bytes(estimate(sketch, 1)), address_space_text(address_space, TRUE)))
  abort(sprintf(paste(
    "Clustering %s points with `k` = %d %s needs %s. %s"),
    count_text(n), k,
    if (is.null(sketch)) "through the full graph"
    else sprintf("through a sketch of %s", count_text(sketch)),
    paste(needs, collapse = "; it needs "), advice),
    "quorlin_error_memory", call)
}

# What to do where a clustering will not fit: the largest sketch that
# fits (`fitting`, with its figures from `against()`), or what else can be
# done where none of the `valid` ones does.
memory_advice <- function(valid, fitting, against, threads) {
  fewer <- if (threads > 1) ", fewer `threads`" else ""
  if (length(fitting)) {
    sprintf(paste(
      "Cluster a sketch instead: with `sketch = %s` the search, the graph and",
      "the clustering run on %s points chosen to cover the data (about %s),",
      "and every other point gets the cluster of its nearest sketch points."),
      sub("e\\+0*", "e", format(max(fitting), scientific = TRUE)), count_text(max(fitting)),
      against(max(fitting)))
  } else if (length(valid)) {
    sprintf(paste("Even a sketch of %s points would not fit (about %s); use a smaller `k`%s,",
                  "free memory, or use a machine with more."), count_text(min(valid)),
            against(min(valid)), fewer)
  } else {
    sprintf("Use a smaller `k`%s, free memory, or use a machine with more.", fewer)
  }
}

# The memory available, with the limit that sets it where that is not the
# system's: "500 MB (the control group's limit)".
room_text <- function(available, verb = "available") {
  source <- attr(available, "source")
  sprintf("%s %s%s", format_bytes(available), verb,
          if (is.null(source) || source == "system") "" else sprintf(" (%s)", source))
}

address_space_text <- function(address_space, leaves = FALSE) {
  if (leaves) return(sprintf("address-space limit (`ulimit -v`) leaves %s",
                             format_bytes(address_space)))
  sprintf("%s the address-space limit leaves", format_bytes(address_space))
}

count_text <- function(n) format(n, big.mark = ",", scientific = FALSE)

format_bytes <- function(bytes) {
  if (bytes >= 1024^3) sprintf("%.1f GB", bytes / 1024^3) else sprintf("%.0f MB", bytes / 1024^2)
}
