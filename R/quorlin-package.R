#' quorlin: Graph Clustering Through Jaccard-Weighted Nearest Neighbours
#'
#' quorlin takes points, such as single cells in principal-component space,
#' to clusters through the Jaccard-weighted graph of their nearest
#' neighbours:
#'
#' * [cluster_points()] does it all in one call: neighbour search (exact
#'   with RANN or approximate with RcppHNSW), weights, graph, and Leiden or
#'   Louvain clustering with igraph; [recluster()] and [resolution_sweep()]
#'   try other resolutions on the same graph, and
#'   [plot()][plot.quorlin_clusters()], `summary()` and `as.data.frame()`
#'   show the result.
#' * [cluster_points.Seurat()]: the same for Seurat and SingleCellExperiment
#'   objects, which come back with the clusters (and, for Seurat, the
#'   graph) added.
#' * [jaccard_graph()] and [jaccard_matrix()] build the weighted graph of a
#'   neighbour matrix, as an igraph graph or a sparse matrix (the form of
#'   Seurat's graphs).
#' * [find_jaccard_coefficients()] gives the edge table itself, one edge per
#'   cell of the neighbour matrix, in C++.
#'
#' The bundled data sets [cells] and [cells_knn] are a small example to try
#' it on. The vignette, `vignette("from-neighbours-to-clusters", package =
#' "quorlin")`, walks from points to clusters and shows how to use the
#' package with Seurat and SingleCellExperiment objects; it is installed
#' with the package when the package is installed from a built tarball.
#'
#' @examplesIf length(find.package(c("igraph", "RANN"), quiet = TRUE)) == 2
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5, verbose = FALSE)
#' table(fit$membership, cells$group)
#' @keywords internal
"_PACKAGE"

## usethis namespace: start
#' @useDynLib quorlin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom graphics plot
#' @importFrom utils str
## usethis namespace: end
NULL
