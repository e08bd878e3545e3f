# Argument checks shared by the R functions. Each error names the argument,
# and carries the class `quorlin_error_argument`, or
# `quorlin_error_package` for a suggested package that is not installed.

abort_argument <- function(message) {
  stop(structure(
    class = c("quorlin_error_argument", "error", "condition"),
    list(message = message, call = user_call())
  ))
}

check_installed <- function(package, reason) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible())
  stop(structure(
    class = c("quorlin_error_package", "error", "condition"),
    list(message = sprintf(
      "The %s package is needed %s. Install it with install.packages(\"%s\").",
      package, reason, package), call = user_call())
  ))
}

# The call of the package function the user called, for error messages.
user_call <- function() {
  exported <- c("cluster_points", "recluster", "jaccard_graph", "jaccard_matrix")
  for (call in rev(sys.calls())) {
    f <- call[[1]]
    if (is.call(f) && identical(f[[1]], as.name("::"))) f <- f[[3]]
    if (is.name(f) && as.character(f) %in% exported) return(call)
  }
  NULL
}

# A single number for which ok() holds.
check_number <- function(x, name, what, ok) {
  if (length(x) != 1 || !is.numeric(x) || is.na(x) || !ok(x)) {
    abort_argument(sprintf("`%s` must be %s, not %s.", name, what, describe(x)))
  }
}

check_whole <- function(x, name, at_least = 1) {
  check_number(x, name, sprintf("a whole number of at least %d", at_least),
               function(x) x >= at_least && is.finite(x) && x == round(x))
}

check_flag <- function(x, name) {
  if (length(x) != 1 || !is.logical(x) || is.na(x)) {
    abort_argument(sprintf("`%s` must be `TRUE` or `FALSE`, not %s.", name, describe(x)))
  }
}

check_prune <- function(prune) {
  check_number(prune, "prune", "a number in [0, 1)", function(x) x >= 0 && x < 1)
}

check_resolution <- function(resolution) {
  check_number(resolution, "resolution", "a positive number",
               function(x) x > 0 && is.finite(x))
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

# The index matrix of a neighbour search: the matrix itself, or the list
# that RANN::nn2() (`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`) returns.
as_neighbours <- function(neighbours) {
  if (is.list(neighbours) && !is.data.frame(neighbours)) {
    for (name in c("nn.idx", "idx")) {
      if (is.matrix(neighbours[[name]])) return(neighbours[[name]])
    }
    abort_argument(paste(
      "`neighbours` is a list without an index matrix: give the matrix of",
      "1-based row numbers itself, or the whole result of RANN::nn2()",
      "(`nn.idx`) or RcppHNSW::hnsw_knn() (`idx`)."))
  }
  if (is.data.frame(neighbours)) {
    abort_argument(paste("`neighbours` must be a matrix of row numbers, not a",
                         "data frame; convert it with as.matrix()."))
  }
  if (!is.matrix(neighbours)) {
    abort_argument(sprintf("`neighbours` must be a matrix of row numbers, not %s.",
                           describe(neighbours)))
  }
  neighbours
}

# The points as a numeric matrix of doubles, row names kept.
check_data <- function(data) {
  if (methods::is(data, "Matrix")) {
    # A neighbour search works on dense coordinates anyway.
    if (as.double(nrow(data)) * ncol(data) > 2^28) {
      abort_argument(paste(
        "`data` is a sparse matrix too large to make dense; reduce it to a",
        "few dozen principal components first, for example with",
        "irlba::prcomp_irlba()."))
    }
    data <- Matrix::as.matrix(data)
  }
  if (is.data.frame(data)) {
    numeric <- vapply(data, is.numeric, logical(1))
    if (!all(numeric)) {
      first <- which(!numeric)[1]
      abort_argument(sprintf(paste(
        "`data` must have numeric columns only, but column `%s` is %s;",
        "leave it out, for example data[, c(\"x\", \"y\")]."),
        names(data)[first], describe(data[[first]])))
    }
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !is.numeric(data)) {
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
  # Converting a double matrix would copy it.
  if (!is.double(data)) storage.mode(data) <- "double"
  data
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return("a factor")
  type <- typeof(x)
  a <- if (grepl("^[aeiou]", type)) "an" else "a"
  if (is.matrix(x)) return(sprintf("%s %s matrix", a, type))
  if (length(x) == 1 && is.atomic(x)) return(deparse(x))
  sprintf("%s %s vector of length %d", a, type, length(x))
}
