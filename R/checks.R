# Scalar checks. A check_*() returns nothing and raises an error of class
# `quorlin_error_argument` that names the argument and says what was given;
# an as_*() checks in the same way and returns the value converted.

# A single number for which ok() holds.
check_number <- function(x, arg, what, ok, call = NULL) {
  if (length(x) != 1 || !is.numeric(x) || is.object(x) || is.na(x) || !ok(x)) {
    abort(sprintf("`%s` must be %s, not %s.", arg, what, describe(x)), call = call)
  }
}

check_whole <- function(x, arg, at_least = 1, call = NULL) {
  check_number(x, arg,
               sprintf("a whole number of at least %d and at most %d", at_least,
                       .Machine$integer.max),
               function(x) x >= at_least && x <= .Machine$integer.max && x == round(x),
               call)
}

# A whole number that fits R's integers, as an integer.
as_count <- function(x, arg, at_least = 1, call = NULL) {
  check_whole(x, arg, at_least, call)
  as.integer(x)
}

check_flag <- function(x, arg, call = NULL) {
  if (length(x) != 1 || !is.logical(x) || is.na(x)) {
    abort(sprintf("`%s` must be `TRUE` or `FALSE`, not %s.", arg, describe(x)), call = call)
  }
}

check_prune <- function(prune, call = NULL) {
  check_number(prune, "prune", "a number in [0, 1)", function(x) x >= 0 && x < 1, call)
}

# Beyond this resolution every point is a cluster of its own on any graph
# a neighbour search gives, and the modularity only measures the resolution.
max_resolution <- 1e4

check_resolution <- function(resolution, several = FALSE, call = NULL) {
  what <- sprintf("a positive number of at most %g", max_resolution)
  ok <- function(x) x > 0 && x <= max_resolution
  if (!several) {
    if (length(resolution) > 1 && is.numeric(resolution)) {
      abort(sprintf(paste(
        "`resolution` must be %s, not %d numbers; for several resolutions",
        "use resolution_sweep() on the result."), what, length(resolution)), call = call)
    }
    return(check_number(resolution, "resolution", what, ok, call))
  }
  if (!is.numeric(resolution) || is.object(resolution) || length(resolution) == 0 ||
      anyNA(resolution) ||
      !all(resolution > 0 & resolution <= max_resolution)) {
    abort(sprintf("`resolution` must be one or more positive numbers of at most %g, not %s.",
                  max_resolution, describe(resolution)), call = call)
  }
  if (anyDuplicated(resolution)) {
    abort(sprintf("`resolution` holds %g twice; give each resolution once.",
                  resolution[anyDuplicated(resolution)]), call = call)
  }
  # Columns are named by the resolution as R writes it, to 15 digits.
  written <- as.character(resolution)
  if (anyDuplicated(written)) {
    same <- resolution[written == written[anyDuplicated(written)]]
    abort(sprintf(paste(
      "`resolution` holds %s, which differ by less than R writes: their",
      "columns would have one name. Give each resolution once, rounded,",
      "for example with round(resolution, 6)."),
      paste(sprintf("%.17g", same), collapse = " and ")), call = call)
  }
}

# One of `choices`; the whole default vector means its first element.
as_choice <- function(x, arg, choices, call = NULL) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    abort(sprintf("`%s` must be %s, not %s.", arg,
                  paste0("\"", choices, "\"", collapse = " or "), describe(x)), call = call)
  }
  x
}

is_name <- function(x) is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)

check_name <- function(x, arg, call = NULL) {
  if (!is_name(x)) {
    abort(sprintf("`%s` must be a single non-empty string, not %s.", arg, describe(x)),
          call = call)
  }
}

# More threads than cores only slow the search down: cut to the cores.
as_threads <- function(threads, cores = available_cores(), call = NULL) {
  threads <- as_count(threads, "threads", call = call)
  if (threads > cores) {
    warn(sprintf("`threads` = %d is more than the %d cores this process may use; using %d.",
                 threads, cores, cores), "quorlin_warning_threads", call)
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
  if (is.factor(x)) return(paste(c("a factor", noun), collapse = " "))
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
