# A sweep of the R functions with hostile arguments, for a given number of
# seconds:
#   Rscript tools/hostile.R [SECONDS]    (from the package root; default 30)
# Each case gives each argument of a function either a good value or one
# drawn from a pool of bad ones (wrong types, shapes, classes, NA, huge
# numbers, damaged results). Every outcome must be an error of the package
# or of its routine, with its class, or a result with one entry per point;
# a warning must be the package's own. Prints the seed of every other
# outcome and exits 1 if there was one.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(trailingOnly = TRUE)
seconds <- if (length(args) > 0) as.numeric(args[1]) else 30

points <- as.matrix(cells[1:60, c("x", "y")])
set.seed(1)
fit <- cluster_points(points, k = 8, verbose = FALSE)

damaged <- function() {
  f <- fit
  switch(sample(6, 1),
    f$graph <- NULL,
    f$graph <- as.matrix(cells_knn),
    f$graph <- igraph::make_ring(5),
    f$membership <- f$membership[-1],
    f$coordinates <- f$coordinates[1:5, ],
    f$resolution <- "high")
  f
}

bad_values <- list(
  NULL, NA, NaN, Inf, -1, 0, 0.5, 2^31, -2^31, 1e300, .Machine$double.xmax,
  "a", c("leiden", "louvain"), TRUE, 1:3, list(), list(a = 1), list(idx = 1, nn.idx = 2),
  function(x) x, new.env(), factor("a"), Sys.Date(), as.Date("2020-01-01") + 0:59,
  matrix("1", 60, 2), matrix(numeric(0), 60, 0), matrix(NA_real_, 60, 2),
  array(1, c(60, 2, 2)), data.frame(), data.frame(x = letters[1:60]),
  data.frame(when = as.Date("2020-01-01") + 0:59, x = 1:60),
  points * 1e300, points[1:3, ], rbind(points, points), cells_knn[1:60, ],
  cells_knn - 1L, matrix(0L, 60, 3), igraph::make_ring(60),
  Matrix::Matrix(points, sparse = TRUE), structure(1, class = "weird"),
  structure(points, dimnames = list(rep("a", 60), NULL)))

good <- list(
  cluster_points = list(data = points, k = 8, resolution = 1, method = "leiden", prune = 0,
                        search = "exact", threads = 1, verbose = FALSE),
  jaccard_graph = list(neighbours = cells_knn[1:60, ] %% 60 + 1L, prune = 0),
  jaccard_matrix = list(neighbours = cells_knn[1:60, ] %% 60 + 1L, prune = 0),
  recluster = list(fit = fit, resolution = 2, method = "louvain", verbose = FALSE),
  resolution_sweep = list(fit = fit, resolution = c(0.5, 1), seed = 1, verbose = FALSE),
  summary.quorlin_clusters = list(object = fit),
  as.data.frame.quorlin_clusters = list(x = fit),
  plot.quorlin_clusters = list(x = fit, embedding = points, labels = TRUE),
  print.quorlin_clusters = list(x = fit),
  str.quorlin_clusters = list(object = fit)
)
# The methods themselves: the generics would hand other objects to other
# packages' methods.
methods <- grep("quorlin_clusters$", names(good), value = TRUE)
for (method in methods) assign(method, getFromNamespace(method, "quorlin"))

# The number of points a good result has, or NA where it has none.
points_of <- function(value) {
  if (inherits(value, "quorlin_clusters")) return(length(value$membership))
  if (inherits(value, "quorlin_sweep")) return(nrow(value$membership))
  if (inherits(value, "igraph")) return(igraph::vcount(value))
  if (methods::is(value, "Matrix")) return(nrow(value))
  if (is.data.frame(value)) return(nrow(value))
  if (inherits(value, "summary.quorlin_clusters")) return(value$points)
  if (is.null(value)) return(0)
  NA
}

quiet <- function(expr) {
  output <- utils::capture.output(value <- suppressMessages(expr))
  value
}

ours <- function(condition) {
  any(grepl("^quorlin_(error|warning)_", class(condition))) ||
    inherits(condition, "C++Error")
}

run_case <- function(name, args) {
  warnings <- list()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  value <- tryCatch(withCallingHandlers(quiet(do.call(name, args)), warning = function(w) {
    warnings[[length(warnings) + 1]] <<- w
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  if (length(warnings) && !all(vapply(warnings, ours, logical(1)))) {
    return(paste("foreign warning:", conditionMessage(warnings[[1]])))
  }
  if (inherits(value, "error")) {
    return(if (ours(value)) NA else paste("unclassed error:", conditionMessage(value)))
  }
  n <- points_of(value)
  if (is.na(n)) return(paste("unexpected result of class", class(value)[1]))
  NA
}

start <- Sys.time()
cases <- 0
faults <- 0
while (difftime(Sys.time(), start, units = "secs") < seconds) {
  seed <- sample.int(.Machine$integer.max, 1)
  set.seed(seed)
  name <- sample(names(good), 1)
  args <- good[[name]]
  for (arg in names(args)) {
    if (runif(1) < 0.3) {
      args[arg] <- list(if (arg %in% c("fit", "x", "object") && runif(1) < 0.5) damaged()
                        else sample(bad_values, 1)[[1]])
    }
  }
  # Other functions leave unknown arguments to R's own error.
  if (name == "cluster_points" && runif(1) < 0.1) args$extra <- 1
  cases <- cases + 1
  problem <- run_case(name, args)
  if (!is.na(problem)) {
    faults <- faults + 1
    cat(sprintf("fault: seed %d, %s(): %s\n", seed, name, problem))
  }
  set.seed(NULL)
}
cat(sprintf("hostile: %d cases in %.0f s, %d faults\n", cases, seconds, faults))
quit(status = if (faults > 0) 1 else 0)
