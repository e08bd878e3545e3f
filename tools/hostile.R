# A sweep of the R functions with hostile arguments, for a given number of
# seconds:
#   Rscript tools/hostile.R [SECONDS]    (from the package root; default 30)
# Each case gives each argument of a function either a good value or one
# drawn from a pool of bad ones (wrong types, shapes, classes, NA, huge
# numbers, data of extreme magnitudes, pattern, integer64 and count
# matrices, neighbours named in another order, damaged results and
# weights, clashing names in a Seurat object). Every
# outcome must be an error of the package (class `quorlin_error`) or of its
# routine (`C++Error`), or a result with one entry per point; a warning
# must be the package's own (`quorlin_warning`). Prints the seed of every other
# outcome and exits 1 if there was one.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(trailingOnly = TRUE)
seconds <- if (length(args) > 0) as.numeric(args[1]) else 30

points <- as.matrix(cells[1:60, c("x", "y")])
set.seed(1)
fit <- cluster_points(points, k = 8, verbose = FALSE)

other <- cluster_points(points[60:1, ], k = 8, verbose = FALSE)
damaged <- function() {
  f <- fit
  g <- f$graph
  switch(sample(11, 1),
    f$graph <- NULL,
    f$graph <- as.matrix(cells_knn),
    f$graph <- igraph::make_ring(5),
    f$membership <- f$membership[-1],
    f$coordinates <- f$coordinates[1:5, ],
    f$resolution <- "high",
    f$graph <- igraph::set_edge_attr(g, "weight", sample(igraph::ecount(g), 1), NaN),
    f$graph <- igraph::set_edge_attr(g, "weight", sample(igraph::ecount(g), 1), -1),
    f$graph <- igraph::delete_edge_attr(g, "weight"),
    f$graph <- igraph::graph_from_edgelist(igraph::as_edgelist(g, names = FALSE)),
    f$graph <- other$graph)
  f
}

named <- points
rownames(named) <- sprintf("p%02d", 1:60)
shuffled_knn <- structure(cells_knn[1:60, ] %% 60 + 1L, dimnames = list(sample(rownames(named)), NULL))
magnitudes <- list(points * 1e-310, rbind(points[-1, ] * 1e-100, 1), points + 1e12,
                   `[<-`(points, 7, 2, 1e25), cbind(points, rep(c(0, 1e30), 30)))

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
  structure(points, dimnames = list(rep("a", 60), NULL)), shuffled_knn, named,
  magnitudes[[1]], magnitudes[[2]], magnitudes[[3]], magnitudes[[4]], magnitudes[[5]],
  # Pattern and integer64 matrices, counts, and a sketch of `k` points.
  methods::as(Matrix::Matrix(points > 0.5, sparse = TRUE), "nMatrix"),
  structure(points, class = "integer64"), matrix(rpois(60 * 30, 1), 60), 8)

# The approximate search, and a Seurat object with names that may clash.
cluster_approximate <- function(...) cluster_points(..., search = "approximate")
cluster_sketch <- function(...) cluster_points(...)
seurat <- if (requireNamespace("SeuratObject", quietly = TRUE)) {
  obj <- suppressWarnings(SeuratObject::CreateSeuratObject(
    matrix(rpois(20 * 60, 2), 20, 60, dimnames = list(paste0("g", 1:20), rownames(named)))))
  obj[["pca"]] <- SeuratObject::CreateDimReducObject(
    embeddings = `colnames<-`(named, c("PC_1", "PC_2")), key = "PC_", assay = "RNA")
  obj$group <- rep(c("a", "b"), 30)
  obj
}
names_in_seurat <- c("RNA", "pca", "group", "RNA_jaccard", "RNA_jaccard_res.1",
                     "quorlin_clusters", "x")

good <- list(
  cluster_points = list(data = points, k = 8, resolution = 1, method = "leiden", prune = 0,
                        neighbours = NULL, search = "exact", threads = 1, verbose = FALSE),
  cluster_approximate = list(data = points, k = 8, verbose = FALSE),
  cluster_sketch = list(data = points, k = 8, sketch = 30, search = "exact", verbose = FALSE),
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
if (!is.null(seurat)) {
  good$cluster_points_seurat <- list(data = seurat, k = 8, resolution = c(0.5, 1),
                                     graph_name = "RNA_jaccard", column = "quorlin_clusters",
                                     verbose = FALSE)
  cluster_points_seurat <- function(...) cluster_points(...)
}
# The methods themselves: the generics would hand other objects to other
# packages' methods.
methods <- grep("quorlin_clusters$", names(good), value = TRUE)
for (method in methods) assign(method, getFromNamespace(method, "quorlin"))

# The number of points a good result has, or NA where it has none.
points_of <- function(value) {
  if (inherits(value, "quorlin_clusters")) return(length(value$membership))
  if (methods::is(value, "Seurat")) return(ncol(value))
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
  inherits(condition, c("quorlin_error", "quorlin_warning", "C++Error"))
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
                        else if (arg %in% c("graph_name", "column")) sample(names_in_seurat, 1)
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
