# Conditions of the R layer. Every error has the class of its kind beside
# the parent class `quorlin_error` (warnings `quorlin_warning`), and the
# call of the function the user called: each entry point takes it once with
# entry_call() and hands it down as `call`.

abort <- function(message, class = "quorlin_error_argument", call = NULL) {
  stop(structure(
    class = c(class, "quorlin_error", "error", "condition"),
    list(message = message, call = call)
  ))
}

warn <- function(message, class, call = NULL) {
  warning(structure(
    class = c(class, "quorlin_warning", "warning", "condition"),
    list(message = message, call = call)
  ))
}

# A message of advice, classed so that it can be muffled alone.
inform <- function(message, class) {
  message(structure(
    class = c(class, "quorlin_message", "message", "condition"),
    list(message = paste0(message, "\n"), call = NULL)
  ))
}

# The call of the entry point that calls this, headed by the name the user
# knows it by: a method sees its own name (summary.quorlin_clusters), and
# lapply() calls every function FUN. A call through `quorlin::` keeps it.
entry_call <- function(name) {
  call <- sys.call(-1)
  if (is.null(call)) return(NULL)
  head <- call[[1]]
  if (!(is.call(head) && identical(head[[1]], as.name("::")))) call[[1]] <- as.name(name)
  call
}

check_installed <- function(package, reason, call = NULL) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible())
  abort(sprintf(
    "The %s package is needed %s. Install it with install.packages(\"%s\").",
    package, reason, package), "quorlin_error_package", call)
}
