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
  exported <- c("cluster_points", "jaccard_graph", "jaccard_matrix")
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

check_flag <- function(x, name) {
  if (length(x) != 1 || !is.logical(x) || is.na(x)) {
    abort_argument(sprintf("`%s` must be `TRUE` or `FALSE`, not %s.", name, describe(x)))
  }
}

check_prune <- function(prune) {
  check_number(prune, "prune", "a number in [0, 1)", function(x) x >= 0 && x < 1)
}

check_neighbours <- function(neighbours) {
  if (!is.matrix(neighbours)) {
    abort_argument(sprintf("`neighbours` must be a matrix of row numbers, not %s.",
                           describe(neighbours)))
  }
}

check_method <- function(method) {
  methods <- c("louvain", "leiden")
  if (identical(method, methods)) return(methods[1])
  if (!is.character(method) || length(method) != 1 || !method %in% methods) {
    abort_argument(sprintf("`method` must be \"louvain\" or \"leiden\", not %s.",
                           describe(method)))
  }
  method
}

# The points as a numeric matrix.
check_data <- function(data) {
  if (is.data.frame(data)) {
    if (!all(vapply(data, is.numeric, logical(1)))) {
      abort_argument("`data` must have numeric columns only.")
    }
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !is.numeric(data)) {
    abort_argument(sprintf("`data` must be a numeric matrix or data frame, not %s.",
                           describe(data)))
  }
  if (anyNA(data)) {
    abort_argument(sprintf("`data` has %d missing values; remove or impute them first.",
                           sum(is.na(data))))
  }
  data
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  type <- typeof(x)
  a <- if (grepl("^[aeiou]", type)) "an" else "a"
  if (is.matrix(x)) return(sprintf("%s %s matrix", a, type))
  if (length(x) == 1 && is.atomic(x)) return(deparse(x))
  sprintf("%s %s vector of length %d", a, type, length(x))
}
