# The settings that cluster_points() and its methods share, checked and
# converted once. Its defaults are those of cluster_points(); a test holds
# them equal.
clustering_settings <- function(k = 30, resolution = 1, method = c("leiden", "louvain"),
                                prune = 0, search = c("auto", "approximate", "exact"),
                                threads = 1, verbose = TRUE, recall = 0.95,
                                several = FALSE, sketch = NULL, reproducible = FALSE,
                                group_singletons = FALSE, BPPARAM = NULL, call = NULL) {
  check_resolution(resolution, several, call)
  check_number(recall, "recall", "a number from 0.5 to 0.999",
               function(x) x >= 0.5 && x <= 0.999, call)
  check_prune(prune, call)
  check_flag(verbose, "verbose", call)
  check_flag(reproducible, "reproducible", call)
  check_flag(group_singletons, "group_singletons", call)
  # `threads` is NULL where the caller did not give it.
  workers <- as_workers(threads %||% 1, BPPARAM, !is.null(threads), call)
  list(k = as_count(k, "k", call = call), resolution = resolution,
       method = as_choice(method, "method", c("leiden", "louvain"), call),
       prune = prune,
       search = as_choice(search, "search", c("auto", "approximate", "exact"), call),
       workers = workers, verbose = verbose, recall = recall,
       sketch = if (!is.null(sketch)) as_count(sketch, "sketch", at_least = 2, call = call),
       reproducible = reproducible, group_singletons = group_singletons)
}

# The threads a clustering ran its search on, which its sweeps take by
# default: one where a pool's workers ran it.
own_threads <- function(settings) {
  if (is.null(settings$workers$pool)) settings$workers$threads else 1L
}

# What other packages call the arguments that have another name here.
foreign_arguments <- c(
  k.param = "k", graph.name = "graph_name", random.seed = "seed", algorithm = "method",
  use.dimred = "use_dimred", group.singletons = "group_singletons", BNPARAM = "search",
  prune.SNN = "prune", reduction.name = "reduction", n.start = "seed"
)

check_dots <- function(..., help = "cluster_points", call = NULL) {
  if (...length() == 0) return(invisible())
  given <- names(list(...))
  given <- if (is.null(given)) rep("", ...length()) else given
  known <- given[given %in% names(foreign_arguments)]
  hint <- if (length(known)) {
    paste0(" ", paste(sprintf("`%s` is `%s` here", known, foreign_arguments[known]),
                      collapse = ", "), ";")
  } else {
    ""
  }
  abort(sprintf(
    "Unknown argument%s %s;%s see ?%s for the arguments%s.",
    if (...length() == 1) "" else "s",
    paste(ifelse(nzchar(given), paste0("`", given, "`"), "unnamed"), collapse = ", "),
    hint, help, if (help == "cluster_points") " of each kind of `data`" else ""), call = call)
}

# The names of the arguments the user gave the entry point that calls this,
# as `definition` (by default that entry point) names them, `...`
# included: the same for every kind of data, where missing() sees no
# argument passed on in `...`.
passed_names <- function(definition = sys.function(-1)) {
  call <- match.call(definition, sys.call(-1), expand.dots = TRUE, envir = parent.frame(2))
  setdiff(names(as.list(call))[-1], "")
}

`%||%` <- function(x, y) if (is.null(x)) y else x
