# The result class, `quorlin_clusters`: its constructor, its validator and
# its methods.

# A clustering of points. The names of the points are set here, once: on
# the membership, the rows of the neighbour matrix and the graph's vertices
# (those of the sketch's points, for a sketch). A sketch is the list of its
# `rows` among the points and the `nearest` sketch points of every point.
new_clusters <- function(membership, graph, neighbours, modularity, method, resolution,
                         coordinates = NULL, isolated = 0L, recall = NA_real_,
                         names = rownames(neighbours), sketch = NULL, verbose = TRUE,
                         group_singletons = FALSE, distances = NULL, threads = 1L) {
  names(membership) <- names
  vertices <- if (!is.null(sketch) && !is.null(names)) names[sketch$rows] else names
  if (!identical(rownames(neighbours), vertices)) {
    dimnames(neighbours) <- if (!is.null(vertices)) list(vertices, NULL)
  }
  if (!is.null(distances)) dimnames(distances) <- dimnames(neighbours)
  structure(
    list(membership = membership, graph = name_vertices(graph, vertices),
         neighbours = neighbours, modularity = modularity, method = method,
         resolution = resolution, coordinates = coordinates, isolated = isolated,
         recall = recall, sketch = sketch, distances = distances),
    class = "quorlin_clusters", verbose = verbose, group_singletons = group_singletons,
    threads = threads, igraph = igraph_version_text())
}

# A result is whole when its parts describe the same points, and its graph
# is the weighted graph of its neighbours: refuse one changed by hand.
validate_clusters <- function(fit, arg, call = NULL) {
  if (!inherits(fit, "quorlin_clusters")) {
    abort(sprintf("`%s` must be a result of cluster_points(), not %s.", arg, describe(fit)),
          call = call)
  }
  damaged <- function(what) {
    abort(sprintf(paste(
      "`%s` is damaged: %s. Cluster the points again with cluster_points()."),
      arg, what), call = call)
  }
  membership <- fit$membership
  if (!is.integer(membership) || anyNA(membership) || any(membership < 1L)) {
    damaged("its `membership` is no vector of cluster numbers")
  }
  n <- length(membership)
  sketch <- fit$sketch
  vertices <- if (is.null(sketch)) n else sketch_size(sketch, n, damaged)
  check_installed("igraph", "to use the result's graph", call)
  graph <- fit$graph
  if (!igraph::is_igraph(graph)) {
    damaged(sprintf("its `graph` is %s, not an igraph graph", describe(graph)))
  }
  if (igraph::vcount(graph) != vertices) {
    damaged(sprintf("its graph has %d vertices for %d %s", igraph::vcount(graph), vertices,
                    if (is.null(sketch)) "points" else "sketch points"))
  }
  check_fit_rows(fit, n, vertices, damaged)
  check_fit_numbers(fit, damaged)
  if (igraph::is_directed(graph)) damaged("its graph is directed")
  weight <- igraph::edge_attr(graph, "weight")
  if (igraph::ecount(graph) > 0 &&
      (!is.double(weight) || length(weight) != igraph::ecount(graph) ||
       anyNA(weight) || min(weight) <= 0 || max(weight) > 1)) {
    damaged("its graph's edges do not all have a weight in (0, 1]")
  }
  if (!edges_match(graph, weight, fit$neighbours)) {
    damaged("its graph is not the graph of its neighbours")
  }
  invisible(fit)
}

# A result's coordinates (of its `n` points; a DelayedMatrix for points on
# disk) and neighbours (of its graph's vertices), matrices of a row each.
check_fit_rows <- function(fit, n, vertices, damaged) {
  for (part in c("coordinates", "neighbours")) {
    value <- fit[[part]]
    rows <- if (part == "neighbours") vertices else n
    table <- is.matrix(value) || (part == "coordinates" && methods::is(value, "DelayedMatrix"))
    if ((part == "neighbours" || !is.null(value)) && (!table || nrow(value) != rows)) {
      damaged(sprintf("its `%s` %s for %d %s", part,
                      if (table) sprintf("have %d rows", nrow(value))
                      else paste("are", describe(value)), rows,
                      if (rows == n) "points" else "sketch points"))
    }
  }
  invisible()
}

# A result's distances, method, resolution, modularity and recall, each
# one sound.
check_fit_numbers <- function(fit, damaged) {
  # Results of releases before 0.8.0 have no distances.
  distances <- fit$distances
  if (!is.null(distances) && (!is.matrix(distances) || !is.double(distances) ||
                              !identical(dim(distances), dim(fit$neighbours)))) {
    damaged("its `distances` are not one number for each of its neighbours")
  }
  if (!is.character(fit$method) || length(fit$method) != 1 ||
      !fit$method %in% c("leiden", "louvain")) {
    damaged("its `method` is neither \"leiden\" nor \"louvain\"")
  }
  for (part in c("resolution", "modularity")) {
    value <- fit[[part]]
    if (!is.numeric(value) || length(value) != 1 || is.nan(value) ||
        (part == "resolution" && is.na(value))) {
      damaged(sprintf("its `%s` is no number", part))
    }
  }
  # Results of releases before 0.5.0 have no recall.
  recall <- fit$recall
  if (!is.null(recall) && (!is.numeric(recall) || length(recall) != 1 ||
                           isTRUE(recall < 0 | recall > 1) || is.nan(recall))) {
    damaged("its `recall` is no share between 0 and 1")
  }
  invisible()
}

# The number of points in a result's sketch, once its parts are sound.
sketch_size <- function(sketch, n, damaged) {
  rows <- sketch$rows
  if (!is.list(sketch) || !is.integer(rows) || !length(rows) || anyNA(rows) ||
      rows[1] < 1L || rows[length(rows)] > n || is.unsorted(rows, strictly = TRUE)) {
    damaged("its `sketch` has no increasing row numbers of the points")
  }
  nearest <- sketch$nearest
  if (methods::is(nearest, "DelayedMatrix")) {
    check_nearest_file_sound(nearest, n, damaged)
  } else if (!is.matrix(nearest) || !is.integer(nearest) || nrow(nearest) != n ||
             anyNA(nearest) || min(nearest) < 1L || max(nearest) > length(rows)) {
    damaged("its `sketch` has no nearest sketch points for every point")
  }
  length(rows)
}

# Whether evenly spaced edges of the graph are pairs the neighbour matrix
# lists, with their Jaccard weight.
edges_match <- function(graph, weight, neighbours, count = 64) {
  edges <- evenly(length(weight), count)
  if (!length(edges)) return(TRUE)
  ends <- igraph::ends(graph, edges, names = FALSE)
  all(vapply(seq_along(edges), function(e) {
    a <- neighbours[ends[e, 1], ]
    b <- neighbours[ends[e, 2], ]
    linked <- ends[e, 2] %in% (trunc(a - 1) + 1) || ends[e, 1] %in% (trunc(b - 1) + 1)
    linked && identical(weight[edges[e]], length(intersect(a, b)) / length(union(a, b)))
  }, logical(1)))
}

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
#'   the `modularity`, `method` and `resolution` (and for a sketch its
#'   size, `sketch`, and `votes`), which prints as a short report.
#'   `as.data.frame()` returns a data frame with one row per point and the
#'   columns `point` (the point's name, only if the points are
#'   named), `cluster` (a factor) and, for a sketch, `sketch` (whether the
#'   point is one of the sketch's).
#' @examplesIf length(find.package(c("igraph", "RANN"), quiet = TRUE)) == 2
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
  call <- entry_call("print")
  validate_clusters(x, "x", call)
  sizes <- cluster_sizes(x$membership)
  cat(sprintf("<quorlin_clusters> %d points in %d clusters (%s, resolution %g)\n",
              length(x$membership), length(sizes), x$method, x$resolution))
  cat(format_modularity(x$modularity), "\n", sep = "")
  cat(format_recall(x$recall), "\n", sep = "")
  if (!is.null(x$sketch)) {
    cat(format_sketch(length(x$sketch$rows), length(x$membership), ncol(x$sketch$nearest)), "\n",
        sep = "")
    path <- nearest_path(x$sketch$nearest)
    if (length(path)) cat("Nearest sketch points kept in ", path[1], "\n", sep = "")
  }
  cat(format_sizes(sizes), "\n", sep = "")
  invisible(x)
}

#' @rdname quorlin_clusters
#' @export
summary.quorlin_clusters <- function(object, ...) {
  call <- entry_call("summary")
  validate_clusters(object, "object", call)
  structure(
    list(points = length(object$membership),
         clusters = length(unique(object$membership)),
         edges = igraph::ecount(object$graph),
         sizes = cluster_sizes(object$membership),
         modularity = object$modularity, method = object$method,
         resolution = object$resolution, isolated = object$isolated,
         recall = object$recall,
         sketch = if (!is.null(object$sketch)) length(object$sketch$rows),
         votes = if (!is.null(object$sketch)) ncol(object$sketch$nearest),
         igraph = attr(object, "igraph")),
    class = "summary.quorlin_clusters"
  )
}

#' @export
print.summary.quorlin_clusters <- function(x, ...) {
  cat(sprintf("%d points in %d clusters, %d edges (%s, resolution %g)\n",
              x$points, x$clusters, x$edges, x$method, x$resolution))
  cat(format_modularity(x$modularity), "\n", sep = "")
  cat(format_recall(x$recall), "\n", sep = "")
  if (!is.null(x$sketch)) {
    cat(format_sketch(x$sketch, x$points, x$votes), "\n", sep = "")
  }
  cat(format_sizes(x$sizes), "\n", sep = "")
  if (!is.null(x$isolated) && x$isolated > 0) {
    cat(sprintf("%d points without any edge, each a cluster of its own\n", x$isolated))
  }
  if (length(x$sizes)) {
    cat("Distribution of cluster sizes:\n")
    print(summary(as.vector(x$sizes)))
  }
  if (!is.null(x$igraph)) cat(sprintf("Clustered with igraph %s\n", x$igraph))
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

format_sketch <- function(size, n, votes) {
  sprintf(paste(
    "Sketch: the graph holds %d of the %d points; the others take the cluster",
    "of most of their %d nearest sketch points"), size, n, votes)
}

format_recall <- function(recall) {
  if (is.null(recall) || is.na(recall)) return("Recall of the neighbour search: unknown")
  if (recall == 1) return("Recall of the neighbour search: 1 (all exact neighbours found)")
  sprintf("Recall of the neighbour search: %.3f (estimated)", recall)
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
  call <- entry_call("plot")
  validate_clusters(x, "x", call)
  check_flag(labels, "labels", call)
  if (length(x$membership) == 0) {
    abort("`x` has no points to plot.", call = call)
  }
  xy <- plot_coordinates(x, embedding, call)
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

# The two coordinates plot() draws each point at: the result's, or those
# of `embedding`, checked.
plot_coordinates <- function(x, embedding = NULL, call = NULL) {
  xy <- if (is.null(embedding)) stored_coordinates(x$coordinates, call) else embedding
  if (is.data.frame(xy)) xy <- as.matrix(xy)
  if (is.null(xy)) {
    abort(paste("There are no coordinates to plot: the points were",
                "clustered from `neighbours` alone; give `embedding`."), call = call)
  }
  if (!is.matrix(xy) || !is.numeric(xy) || ncol(xy) < 2 ||
      nrow(xy) != length(x$membership)) {
    abort(sprintf(
      "%s must have two numeric columns and one row for each of the %d points.",
      if (is.null(embedding)) "To plot, the clustered data" else "`embedding`",
      length(x$membership)), call = call)
  }
  xy <- xy[, 1:2, drop = FALSE]
  if (!all(is.finite(xy))) {
    abort(sprintf(
      paste("%s has %d values that are NA, NaN or infinite in its first two columns;",
            "give finite coordinates for every point."),
      if (is.null(embedding)) "The clustered data" else "`embedding`", sum(!is.finite(xy))),
      call = call)
  }
  # R's graphics cannot lay out axes over less than the smallest normal double.
  ranges <- column_ranges(xy)
  spread <- ranges[2, ] - ranges[1, ]
  if (any(spread > 0 & spread < 1e-300)) {
    abort(sprintf(
      paste("%s spans less than 1e-300 in its first two columns, less than R's graphics",
            "can draw; multiply it by a large number first."),
      if (is.null(embedding)) "The clustered data" else "`embedding`"), call = call)
  }
  xy
}

# A result's coordinates in memory: those of points on disk read from
# their file, which may have gone since.
stored_coordinates <- function(xy, call = NULL) {
  if (is.null(xy) || is.matrix(xy)) return(xy)
  tryCatch(read_rows(xy, seq_len(nrow(xy))), error = function(e) {
    abort(sprintf(paste(
      "The coordinates to plot are the first two columns of the clustered points, which",
      "can no longer be read (%s): give `embedding`, or cluster the points again."),
      trimws(conditionMessage(e))), call = call)
  })
}

#' @rdname quorlin_clusters
#' @export
as.data.frame.quorlin_clusters <- function(x, row.names = NULL, optional = FALSE, ...) {
  call <- entry_call("as.data.frame")
  validate_clusters(x, "x", call)
  frame <- data.frame(cluster = cluster_factor(x$membership))
  if (!is.null(x$sketch)) frame$sketch <- seq_along(x$membership) %in% x$sketch$rows
  point <- names(x$membership)
  if (is.null(point)) return(frame)
  cbind(data.frame(point = point, stringsAsFactors = FALSE), frame)
}

#' @rdname quorlin_clusters
#' @export
str.quorlin_clusters <- function(object, ...) {
  call <- entry_call("str")
  validate_clusters(object, "object", call)
  cat("List of", length(object), "(class quorlin_clusters)\n")
  width <- max(nchar(names(object)))
  for (name in names(object)) {
    cat(" $ ", formatC(name, width = -width), ":", sep = "")
    if (name == "graph") {
      g <- object$graph
      cat(sprintf("igraph, undirected, %d vertices, %d weighted edges\n",
                  igraph::vcount(g), igraph::ecount(g)))
    } else {
      # Nested as str() nests a list's lists.
      utils::str(object[[name]], indent.str = "  ..", nest.lev = 1, ...)
    }
  }
  invisible()
}
