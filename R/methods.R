#' Look at a clustering
#'
#' Methods for the `quorlin_clusters` objects that [cluster_points()] and
#' [recluster()] return.
#'
#' `plot()` draws the points coloured by cluster, each cluster's number at
#' its centre (the median of its points), on the first two columns of the
#' data or on an `embedding` such as a UMAP or t-SNE of the same points.
#'
#' @param x,object A `quorlin_clusters` object.
#' @param embedding A matrix or data frame with one row per point whose
#'   first two columns give the coordinates to plot; by default the first
#'   two columns of the clustered data.
#' @param labels Whether to write each cluster's number at its centre.
#' @param ... Passed on to [graphics::plot()] by `plot()`, unused otherwise.
#' @param row.names,optional Unused; for compatibility with the generic.
#'
#' @return `plot()` returns `x` invisibly. `summary()` returns an object of
#'   class `summary.quorlin_clusters`, a list with the number of `points`,
#'   `clusters` and `edges`, the cluster `sizes` (a table, largest first),
#'   the `modularity`, `method` and `resolution`, which prints as a short
#'   report. `as.data.frame()` returns a data frame with one row per point
#'   and the columns `point` (the point's name, only if the points are
#'   named) and `cluster` (a factor).
#' @examplesIf requireNamespace("igraph", quietly = TRUE) && requireNamespace("RANN", quietly = TRUE)
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5,
#'                       verbose = FALSE)
#' plot(fit)
#' summary(fit)
#' head(as.data.frame(fit))
#' @name quorlin_clusters
NULL

#' @rdname quorlin_clusters
#' @export
print.quorlin_clusters <- function(x, ...) {
  sizes <- cluster_sizes(x$membership)
  cat(sprintf("<quorlin_clusters> %d points in %d clusters (%s, resolution %g)\n",
              length(x$membership), length(sizes), x$method, x$resolution))
  cat(format_modularity(x$modularity), "\n", sep = "")
  cat(format_sizes(sizes), "\n", sep = "")
  invisible(x)
}

#' @rdname quorlin_clusters
#' @export
summary.quorlin_clusters <- function(object, ...) {
  structure(
    list(points = length(object$membership),
         clusters = length(unique(object$membership)),
         edges = igraph::ecount(object$graph),
         sizes = cluster_sizes(object$membership),
         modularity = object$modularity, method = object$method,
         resolution = object$resolution),
    class = "summary.quorlin_clusters"
  )
}

#' @export
print.summary.quorlin_clusters <- function(x, ...) {
  cat(sprintf("%d points in %d clusters, %d edges (%s, resolution %g)\n",
              x$points, x$clusters, x$edges, x$method, x$resolution))
  cat(format_modularity(x$modularity), "\n", sep = "")
  cat("Cluster sizes:\n")
  print(summary(as.vector(x$sizes)))
  invisible(x)
}

# The number of points in each cluster, largest first.
cluster_sizes <- function(membership) {
  sort(table(membership, dnn = NULL), decreasing = TRUE)
}

format_modularity <- function(modularity) {
  if (is.na(modularity)) return("Modularity: NA (the graph has no edges)")
  sprintf("Modularity: %.4f", modularity)
}

# Sizes as one short line: all of them for a few clusters, the largest
# ones and the range for many.
format_sizes <- function(sizes) {
  shown <- utils::head(sizes, 10)
  line <- paste(sprintf("%s: %d", names(shown), as.vector(shown)), collapse = ", ")
  if (length(sizes) <= 10) return(paste("Cluster sizes:", line))
  sprintf("Cluster sizes (largest 10 of %d; smallest %d): %s, ...",
          length(sizes), min(sizes), line)
}

#' @rdname quorlin_clusters
#' @export
plot.quorlin_clusters <- function(x, embedding = NULL, labels = TRUE, ...) {
  check_flag(labels, "labels")
  xy <- if (is.null(embedding)) x$coordinates else embedding
  if (is.data.frame(xy)) xy <- as.matrix(xy)
  if (is.null(xy)) {
    abort_argument(paste("There are no coordinates to plot: the points were",
                         "clustered from `neighbours` alone; give `embedding`."))
  }
  if (!is.matrix(xy) || !is.numeric(xy) || ncol(xy) < 2 ||
      nrow(xy) != length(x$membership)) {
    abort_argument(sprintf(
      "%s must have two numeric columns and one row for each of the %d points.",
      if (is.null(embedding)) "To plot, the clustered data" else "`embedding`",
      length(x$membership)))
  }
  cluster <- x$membership
  count <- max(cluster)
  # Hues spread round the wheel, neighbouring numbers far apart.
  hues <- (seq_len(count) * 137.508) %% 360
  colours <- grDevices::hcl(hues, c = 70, l = 60)
  axes <- colnames(xy)
  args <- list(x = xy[, 1], y = xy[, 2], col = colours[cluster],
               pch = 19, cex = if (nrow(xy) > 5000) 0.3 else 0.7,
               xlab = if (is.null(axes)) "1" else axes[1],
               ylab = if (is.null(axes)) "2" else axes[2],
               main = sprintf("%d clusters of %d points", count, nrow(xy)))
  do.call(graphics::plot, utils::modifyList(args, list(...)))
  if (labels) {
    cx <- tapply(xy[, 1], cluster, stats::median)
    cy <- tapply(xy[, 2], cluster, stats::median)
    graphics::text(cx, cy, labels = names(cx), font = 2, cex = 0.9)
  }
  invisible(x)
}

#' @rdname quorlin_clusters
#' @export
as.data.frame.quorlin_clusters <- function(x, row.names = NULL, optional = FALSE, ...) {
  cluster <- factor(x$membership, levels = seq_len(max(c(0L, x$membership))))
  point <- names(x$membership)
  if (is.null(point)) return(data.frame(cluster = cluster))
  data.frame(point = point, cluster = cluster, stringsAsFactors = FALSE)
}

#' @rdname quorlin_clusters
#' @export
str.quorlin_clusters <- function(object, ...) {
  cat("List of", length(object), "(class quorlin_clusters)\n")
  width <- max(nchar(names(object)))
  for (name in names(object)) {
    cat(" $ ", formatC(name, width = -width), ":", sep = "")
    if (name == "graph") {
      g <- object$graph
      cat(sprintf("igraph, undirected, %d vertices, %d weighted edges\n",
                  igraph::vcount(g), igraph::ecount(g)))
    } else {
      utils::str(object[[name]], ...)
    }
  }
  invisible()
}
