# Argument checks shared by the R functions. Each error names the argument,
# and carries the class `quorlin_error_argument`, or
# `quorlin_error_package` for a suggested package that is not installed.

abort_argument <- function(message) {
  abort(message, "quorlin_error_argument")
}

abort <- function(message, class) {
  stop(structure(
    class = c(class, "error", "condition"),
    list(message = message, call = user_call())
  ))
}

warn <- function(message, class) {
  warning(structure(
    class = c(class, "warning", "condition"),
    list(message = message, call = user_call())
  ))
}

check_installed <- function(package, reason) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible())
  abort(sprintf(
    "The %s package is needed %s. Install it with install.packages(\"%s\").",
    package, reason, package), "quorlin_error_package")
}

exported <- c("cluster_points", "recluster", "resolution_sweep", "jaccard_graph",
              "jaccard_matrix")

# The call of the package function the user called, for error messages: the
# outermost one, as methods call the package's functions in turn.
user_call <- function() {
  for (call in sys.calls()) {
    f <- call[[1]]
    if (is.call(f) && identical(f[[1]], as.name("::"))) f <- f[[3]]
    if (is.name(f) && as.character(f) %in% exported) return(call)
  }
  NULL
}

# A single number for which ok() holds.
check_number <- function(x, name, what, ok) {
  if (length(x) != 1 || !is.numeric(x) || is.object(x) || is.na(x) || !ok(x)) {
    abort_argument(sprintf("`%s` must be %s, not %s.", name, what, describe(x)))
  }
}

# A whole number that fits R's integers; returned as an integer.
check_whole <- function(x, name, at_least = 1) {
  check_number(x, name,
               sprintf("a whole number of at least %d and at most %d", at_least,
                       .Machine$integer.max),
               function(x) x >= at_least && x <= .Machine$integer.max && x == round(x))
  as.integer(x)
}

# More threads than cores only slow the search down.
check_threads <- function(threads, cores = available_cores()) {
  threads <- check_whole(threads, "threads")
  if (threads > cores) {
    warn(sprintf("`threads` = %d is more than the %d cores this process may use; using %d.",
                 threads, cores, cores), "quorlin_warning_threads")
    threads <- cores
  }
  threads
}

# The cores this process may run on: its CPU affinity where Linux tells it,
# else all of the machine's.
available_cores <- function() {
  status <- tryCatch(readLines("/proc/self/status", warn = FALSE),
                     error = function(e) character(), warning = function(w) character())
  line <- grep("^Cpus_allowed_list:", status, value = TRUE)
  if (length(line) == 1) {
    ranges <- strsplit(strsplit(trimws(sub("^[^:]*:", "", line)), ",")[[1]], "-")
    count <- sum(vapply(ranges, function(r) {
      r <- as.integer(r)
      if (length(r) == 2) r[2] - r[1] + 1L else 1L
    }, integer(1)))
    if (!is.na(count) && count >= 1) return(count)
  }
  cores <- parallel::detectCores()
  if (is.na(cores) || cores < 1) 1L else as.integer(cores)
}

check_flag <- function(x, name) {
  if (length(x) != 1 || !is.logical(x) || is.na(x)) {
    abort_argument(sprintf("`%s` must be `TRUE` or `FALSE`, not %s.", name, describe(x)))
  }
}

check_prune <- function(prune) {
  check_number(prune, "prune", "a number in [0, 1)", function(x) x >= 0 && x < 1)
}

# Beyond this resolution every point is a cluster of its own on any graph
# a neighbour search gives, and the modularity only measures the resolution.
max_resolution <- 1e4

check_resolution <- function(resolution, several = FALSE) {
  what <- sprintf("a positive number of at most %g", max_resolution)
  ok <- function(x) x > 0 && x <= max_resolution
  if (!several) {
    if (length(resolution) > 1 && is.numeric(resolution)) {
      abort_argument(sprintf(paste(
        "`resolution` must be %s, not %d numbers; for several resolutions",
        "use resolution_sweep() on the result."), what, length(resolution)))
    }
    return(check_number(resolution, "resolution", what, ok))
  }
  if (!is.numeric(resolution) || is.object(resolution) || length(resolution) == 0 ||
      anyNA(resolution) ||
      !all(resolution > 0 & resolution <= max_resolution)) {
    abort_argument(sprintf("`resolution` must be one or more positive numbers of at most %g, not %s.",
                           max_resolution, describe(resolution)))
  }
  if (anyDuplicated(resolution)) {
    abort_argument(sprintf("`resolution` holds %g twice; give each resolution once.",
                           resolution[anyDuplicated(resolution)]))
  }
}

# One of `choices`; the whole default vector means its first element.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    abort_argument(sprintf("`%s` must be %s, not %s.", name,
                           paste0("\"", choices, "\"", collapse = " or "), describe(x)))
  }
  x
}

check_name <- function(x, name) {
  if (!is.character(x) || length(x) != 1 || is.na(x) || !nzchar(x)) {
    abort_argument(sprintf("`%s` must be a single non-empty string, not %s.", name,
                           describe(x)))
  }
}

# Names must tell the points apart to travel with them.
check_unique_names <- function(names, what) {
  if (is.null(names)) return(invisible())
  if (anyNA(names)) {
    abort_argument(sprintf("The row names of %s hold NA; give every point a name, or none.", what))
  }
  duplicate <- anyDuplicated(names)
  if (duplicate) {
    abort_argument(sprintf(
      "The row names of %s are not unique: \"%s\" names more than one row; give each point its own name.",
      what, names[duplicate]))
  }
}

# The index matrix of a neighbour search: the matrix itself, the list that
# RANN::nn2() (`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`) returns, or
# SeuratObject's Neighbor object.
as_neighbours <- function(neighbours) {
  if (methods::is(neighbours, "Neighbor")) {
    check_installed("SeuratObject", "to read a Neighbor object")
    neighbours <- SeuratObject::Indices(neighbours)
  }
  if (is.list(neighbours) && !is.data.frame(neighbours) && !inherits(neighbours, "igraph")) {
    given <- intersect(c("nn.idx", "idx"), names(neighbours))
    if (length(given) == 2) {
      abort_argument(paste(
        "`neighbours` is a list with both `nn.idx` and `idx`; give the index",
        "matrix you mean itself, for example `neighbours = result$nn.idx`."))
    }
    if (length(given) == 0 || !is.matrix(neighbours[[given]])) {
      abort_argument(paste(
        "`neighbours` is a list without an index matrix: give the matrix of",
        "1-based row numbers itself, or the whole result of RANN::nn2()",
        "(`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`)."))
    }
    if (identical(given, "nn.idx")) check_radius_padding(neighbours)
    neighbours <- neighbours[[given]]
  }
  if (is.data.frame(neighbours)) {
    abort_argument(paste("`neighbours` must be a matrix of row numbers, not a",
                         "data frame; convert it with as.matrix()."))
  }
  if (inherits(neighbours, "igraph")) {
    abort_argument(paste(
      "`neighbours` must be a matrix of row numbers, not an igraph graph; give",
      "the neighbour matrix the graph was built from, such as",
      "RANN::nn2(data, k = 30)$nn.idx."))
  }
  if (!is.matrix(neighbours) || !(is.integer(neighbours) || is.double(neighbours))) {
    abort_argument(sprintf(paste(
      "`neighbours` must be a matrix of row numbers, not %s; give",
      "the index matrix of a neighbour search, such as",
      "RANN::nn2(data, k = 30)$nn.idx."), describe(neighbours)))
  }
  if (ncol(neighbours) == 0) {
    abort_argument(paste(
      "`neighbours` has no columns: each row must list at least one",
      "neighbour, usually the point itself first."))
  }
  check_unique_names(rownames(neighbours), "`neighbours`")
  neighbours
}

# RANN's radius search pads with index 0 (and distance 1.340781e+154) where
# it found fewer neighbours than asked for.
check_radius_padding <- function(result) {
  idx <- result$nn.idx
  if (!is.numeric(idx) || !any(idx == 0, na.rm = TRUE)) return(invisible())
  dists <- result$nn.dists
  if (is.matrix(dists) && identical(dim(dists), dim(idx)) &&
      all(dists[which(idx == 0)] > 1e150)) {
    abort_argument(paste(
      "`neighbours` comes from RANN's radius search: its zeros are no row",
      "numbers but mark neighbours the search did not find within the",
      "radius. Use the k-nearest-neighbour search (RANN::nn2() without",
      "`searchtype = \"radius\"`), so that every point has `k` neighbours."))
  }
}

# The points as a numeric matrix of doubles, row names kept.
check_data <- function(data) {
  if (methods::is(data, "Matrix")) {
    # A neighbour search works on dense coordinates anyway.
    cells <- as.double(nrow(data)) * ncol(data)
    if (cells > 2^28) {
      abort_argument(paste(
        "`data` is a sparse matrix too large to make dense; reduce it to a",
        "few dozen principal components first, for example with",
        "irlba::prcomp_irlba()."))
    }
    if (cells > 5e6) {
      message(structure(class = c("quorlin_message_dense", "message", "condition"),
        list(message = sprintf(paste0(
          "Making the sparse %d x %d `data` dense (%.0f MB) for the neighbour ",
          "search; reducing it to a few dozen principal components first, for ",
          "example with irlba::prcomp_irlba(), is much faster.\n"),
          nrow(data), ncol(data), cells * 8 / 1e6), call = NULL)))
    }
    data <- Matrix::as.matrix(data)
  }
  hint <- object_hint(data)
  if (!is.null(hint)) abort_argument(hint)
  if (is.data.frame(data)) {
    if (ncol(data) == 0) {
      abort_argument("`data` is a data frame with no columns; give at least one coordinate per point.")
    }
    numeric <- vapply(data, function(column) is.numeric(column) && !is.object(column),
                      logical(1))
    if (!all(numeric)) {
      first <- which(!numeric)[1]
      abort_argument(sprintf(paste(
        "`data` must have numeric columns only, but column `%s` is %s;",
        "leave it out, for example data[, c(\"x\", \"y\")]."),
        names(data)[first], describe(data[[first]], "column")))
    }
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !is.numeric(data) || is.object(data)) {
    abort_argument(sprintf("`data` must be a numeric matrix or data frame, not %s.",
                           describe(data)))
  }
  if (ncol(data) == 0) {
    abort_argument("`data` has no columns; give at least one coordinate per point.")
  }
  if (anyNA(data) || any(is.infinite(data))) {
    bad <- which(!is.finite(data))
    first <- arrayInd(bad[1], dim(data))
    abort_argument(sprintf(paste(
      "`data` has %d %s (the first in row %d, column %d);",
      "remove those points or impute the values first."),
      length(bad), if (length(bad) == 1) "value that is NA, NaN or infinite"
                   else "values that are NA, NaN or infinite",
      first[1], first[2]))
  }
  check_unique_names(rownames(data), "`data`")
  # Converting a double matrix would copy it.
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

# Where a single-cell object is given as coordinates, what to pass instead.
object_hint <- function(x) {
  hints <- c(
    Seurat = "cluster_points(obj) clusters a Seurat object itself (its \"pca\" reduction by default), or give Embeddings(obj, \"pca\")",
    DimReduc = "cluster_points() takes a DimReduc itself, or give Embeddings(reduction)",
    SingleCellExperiment = "cluster_points(sce) clusters a SingleCellExperiment itself (its \"PCA\" reducedDim by default), or give reducedDim(sce, \"PCA\")",
    SummarizedExperiment = "give a matrix with one row per cell, such as the principal components of the cells",
    Neighbor = "give it as `neighbours`, or its matrix Indices(nb)"
  )
  for (class in names(hints)) {
    if (methods::is(x, class)) {
      return(sprintf("`data` must be a numeric matrix or data frame, not %s; %s.",
                     describe(x), hints[[class]]))
    }
  }
  NULL
}

# What `x` is, for messages: its class, its shape, its type.
describe <- function(x, noun = NULL) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) {
    return(if (ncol(x) == 0) "a data frame with no columns"
           else sprintf("a data frame with %d columns", ncol(x)))
  }
  article <- function(word) if (grepl("^[aeiouAEIOU]", word)) "an" else "a"
  if (isS4(x) || (is.object(x) && !is.factor(x))) {
    class <- class(x)[1]
    return(sprintf("%s %s %s", article(class), class, if (is.null(noun)) "object" else noun))
  }
  if (is.factor(x)) return(paste("a factor", if (!is.null(noun)) noun))
  type <- typeof(x)
  if (is.array(x) && length(dim(x)) > 2) {
    return(sprintf("a %d-dimensional %s array", length(dim(x)), type))
  }
  if (is.matrix(x)) return(sprintf("%s %s matrix", article(type), type))
  if (is.null(noun) && length(x) == 1 && is.atomic(x)) {
    text <- deparse(x)
    if (nchar(text) > 40) text <- paste0(substr(text, 1, 37), "...")
    return(text)
  }
  sprintf("%s %s %s of length %d", article(type), type, if (is.null(noun)) "vector" else noun,
          length(x))
}
