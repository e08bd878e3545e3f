#' Cluster points through their Jaccard-weighted neighbour graph
#'
#' The whole path from points to clusters in one call, in four steps: the
#' input (points, or a neighbour matrix), the neighbour graph (the `k`
#' nearest neighbours of every point, each point its own first neighbour
#' even among identical points, and their
#' Jaccard weights with [find_jaccard_coefficients()], the graph of
#' [jaccard_graph()]), the clustering (Leiden or Louvain, by modularity at
#' the given resolution, with igraph), and the result. [recluster()] and
#' [resolution_sweep()] cluster the same graph again at other resolutions
#' without searching and weighing again.
#'
#' `cluster_points()` is generic: the default method takes a matrix or data
#' frame of points, or a neighbour matrix, and returns a `quorlin_clusters`
#' object; the methods for Seurat and SingleCellExperiment objects return
#' the object with the clusters added. Their arguments (`reduction`,
#' `use_dimred`, `dims`, `graph_name`, `column`, `seed`) are on
#' [cluster_points.Seurat()]; a Seurat `DimReduc` takes `dims` and the
#' arguments below. Arguments named as in Seurat or Bioconductor
#' (`k.param`, `graph.name`, `random.seed`, `algorithm`, `use.dimred`,
#' `BPPARAM`, `BNPARAM`) are refused with the name they have here.
#'
#' @section Neighbour search:
#' `search = "exact"` finds the exact neighbours with RANN's kd-tree
#' ([RANN::nn2()]). `search = "approximate"` uses an HNSW index from
#' RcppHNSW (`M = 16`, `ef_construction = 64`) and measures itself on the
#' data at hand: once the index is built, it finds the exact neighbours of
#' 500 points by brute force (spread over the rows with no pattern that a
#' row order, such as samples one after the other, can share), and raises
#' `ef`, the breadth of each query, from `k` by a quarter at a time until
#' the index finds at least the share `recall` of them (95 % by default),
#' counted by distance: a neighbour found as near as the `k`-th exact one
#' counts, so that points at equal distances (whole-number data) do not
#' force a broader search; a query that missed its own point counts as
#' found, as it is searched again at the end (at `ef = 2048`, then by
#' brute force), as is a point that other points' answers list at less
#' than half its distance to the nearest other its own answer holds: the
#' index reached it, and none of its group from it. It closes in on the
#' least such `ef` by halving the last step three times, and queries all
#' points at that `ef`. Easy data (few effective dimensions) thus takes cheap
#' queries, hard data (50 principal components, say) the broader ones it
#' needs. The estimate is the result's `recall`; its standard error is
#' about 0.003 at 0.95, so the share of all exact neighbours found lies
#' within about 0.01 of it, but it is a share over points, and some points
#' (in sparse regions, between groups) find fewer of theirs than others.
#' Where even `ef = 2048` misses the target, the search goes on at that
#' `ef` and reports the recall it reached. From 5e4 points on, the points are
#' queried in an order that puts near points one after the other (k-means
#' centres of a sample, two levels of 16), which makes the queries a
#' quarter faster and changes none of their answers. The default `"auto"` keeps the
#' exact search for fewer than 5000 points, and otherwise measures how the
#' points spread: for 100 evenly spaced points, the points of an evenly
#' spaced pool of 2000 that lie in the box around each one's `k` nearest
#' (the cube whose half side is the distance to the `k`-th), about the
#' points a kd-tree query must look at. Where the box holds fewer than 10
#' times `k` (data with few effective dimensions, such as cytometry's),
#' the exact search is used, elsewhere the approximate one. The measure is
#' a property of the data: the same data gets the same search on any
#' machine, however busy, at a cost of a few hundredths of a second. Where
#' only one of RANN and RcppHNSW is installed, `"auto"` uses that one.
#'
#' Both searches run in rounds of a few seconds, so that Ctrl-C stops them
#' soon and a long search reports its progress; a search that fails (a
#' worker process killed, memory run out) ends the call with an error of
#' class `quorlin_error_search`, never with part of the points. Copies of a
#' point, which an approximate index handles badly, are found first, on
#' the values the search compares (as single precision holds them, for
#' HNSW): the search runs on the distinct points, and each copy gets its
#' copies as its nearest neighbours, itself first. Data far from 1 in size
#' (such as values of 1e20, whose squares overflow the single precision of
#' HNSW) is multiplied by a power of two before the search, chosen from the
#' bulk of the data, and HNSW also takes a large common offset off each
#' column; neither changes which points are nearest. Data with values so
#' far from the bulk that no scale serves both (one value of 1e25 among
#' values near 1, for HNSW) is refused, with the column named.
#'
#' @section Sketch and memory:
#' The path from neighbours to clusters holds about 160 bytes for each of
#' the `n * k` cells of the neighbour matrix at its peak (the Jaccard pairs,
#' igraph's graph and Leiden's copies of it): about 5 GB at 1e6 points and
#' `k = 30`, 45 GB at 1e7. Before any search, `cluster_points()` compares
#' this estimate with the memory the system has available (`MemAvailable`
#' on Linux; elsewhere the check is skipped) and, where it will not fit,
#' stops with an error of class `quorlin_error_memory` that gives the
#' estimate and the largest round `sketch` that would fit. It never
#' switches to a sketch by itself; verbose output gives the estimate for
#' large calls either way.
#'
#' With `sketch = m`, the search, the graph and the clustering run on `m`
#' of the points, and every other point gets the cluster that most of its
#' 30 nearest sketch points hold (the nearer one where they tie), found with
#' the same search: an HNSW index of the sketch, or RANN's kd-tree. Half
#' the sketch is a geometric sketch (the space cut into equal boxes, one
#' point from each of `m / 2` boxes drawn at random), which keeps points of
#' a rare group in proportion to the space it fills rather than to its
#' count; the other half is a uniform sample of the other points, which
#' keeps the density that clusters are made of. The sketch is drawn from
#' R's random numbers: call [set.seed()] first. A sketch of 2e5 points
#' clusters 1e7 points in 30 dimensions in minutes within 12 GB
#' (bench/README.md).
#'
#' A small group far from the rest may get fewer sketch points than `k`
#' (a compact group fills few boxes, and the uniform half holds its share
#' of it, 50 points of a group of 500 in 1e6 with a sketch of 1e5): each of
#' them must then link to points outside it, and the sketch's clustering
#' merges it into a neighbour, where the full graph keeps it whole. So
#' after the placing, a sketch point whose nearest sketch points break off
#' (the next one more than twice as far as the last of the group, and
#' farther than twice the sketch's typical distance to its `k`-th) marks
#' such a group; the points placed nearest to its sketch points, within
#' half the break, join the sketch until it holds `2 * k` of them (or all
#' of them), and the sketch's search and graph are made again, and its
#' points near them placed again (verbose output says so; the rows added
#' are `fit$sketch$added`). Groups of 150 points sd 0.1 in 3e5 through a
#' sketch of 2e4, and of 500 in 1e6 through 1e5, then kept F1 1.000 on
#' three seeds, where 0.9.0 gave 0.04 to 1.000
#' (bench/notebooks/sketch.md#islands). Where the index reaches one
#' sketch point of such a group and none of the others from it, that
#' point's search and the placing of the group's points are found wrong
#' by the distances the others' answers give, and done again by brute
#' force: 0.16.0 lost the group of 500 in 3 of 100 shuffled runs so, this
#' release in none (bench/notebooks/sketch.md#islands-gateway). A rare
#' group that is not far from the rest, only small, may still merge into
#' its neighbours, as it may on the full graph: give a larger sketch where
#' such groups matter. A Seurat 5 sketch assay's reduction can be
#' clustered too, for the cells it covers (see [cluster_points.Seurat()]).
#'
#' Beside the sketch's own graph, the result of a sketch of points in
#' memory keeps about 140 bytes a point: its 30 nearest sketch points (120
#' bytes, which [recluster()] and [resolution_sweep()] vote with again),
#' the first two coordinates for [plot()] (16) and the cluster (4), and the
#' names where the points have them. For points on disk the nearest sketch
#' points go to an HDF5 file instead (see `nearest_file`), written and
#' read a block at a time, the coordinates stay in the points' file, and
#' the result keeps about 4 bytes a point (the clusters): with one thread
#' and a sketch of 5e4, the call's peak was 750 to 764 MB at 3e6 points
#' and 776 to 786 MB at 1e6, the sketch's own share, where 0.11.0 grew
#' from 1.06 to 1.41 GB (bench/pipeline/disk.csv).
#'
#' @section The graph and Seurat's:
#' `k` counts the point itself, as Seurat's `FindNeighbors(k.param = )`
#' does (bluster's `k` does not). The weight of a pair is the same as in
#' Seurat's shared-nearest-neighbour graph: on the pairs both graphs have,
#' the weights are equal. The pairs differ: Seurat links every two points
#' whose neighbour lists share a point, this package only the pairs that
#' one of the two lists. Seurat's graph thus has about twice the edges
#' (pbmc_small at `k = 20`: 4688 non-zeros off the diagonal against
#' 2134), many of them weak. Pruning hurts the sparser graph more: with `prune = 1/15`,
#' Seurat's default `prune.SNN`, points left with few edges split off, and
#' on a 3e4-point mixture of 10 groups the clusters went from 10 (prune 0,
#' adjusted Rand 0.986) to 16, among them a singleton and 6 points without
#' any edge (bench/notebooks/graph.md#seurat-graph). Keep the default
#' `prune = 0` here; a `prune` above 0 leaves points without any edge,
#' which become clusters of their own, and their number is reported (see
#' `isolated` below). The clusters of this package and Seurat's then agree
#' as well with known groups (bench/README.md), but are not the same
#' clusters: to get Seurat's own, use Seurat's graph.
#'
#' @section Resolution:
#' The resolution is not Seurat's scale: the graph holds half of Seurat's
#' pairs or fewer, so the same `resolution` may give another number of
#' clusters. Measured at `k = 20` against `FindNeighbors()` and
#' `FindClusters()` with their defaults, at resolutions 0.5, 0.8, 1 and 2
#' (bench/pipeline/resolution.csv): on a 3e4-point mixture of 20 groups
#' in 10 dimensions, 9, 11, 12 and 19 clusters against Seurat's 8, 11, 13
#' and 20, with the same adjusted Rand; on 3e4 simulated cells of 16
#' groups, 16 at every resolution where Seurat gave 16, 16, 16 and 19; on
#' pbmc_small's 80 cells, 3, 4, 4 and 8 against 2, 2, 3 and 10. A
#' resolution taken from a Seurat analysis is thus a place to start, not
#' the same clustering: [resolution_sweep()] gives, for each resolution,
#' the number of clusters, the modularity and how stable the clusters are,
#' and [plot()] shows them.
#'
#' @section Reproducibility:
#' Both clustering methods visit vertices in a random order drawn from R's
#' random number generator, so call [set.seed()] first to get the same
#' clusters again. The neighbour search draws no random numbers. With
#' `threads = 1` the approximate search gives the same neighbours on every
#' run; with more threads the HNSW index is built in an order that varies
#' from run to run, so the neighbours, and with them the clusters, may vary
#' slightly too, unless `reproducible = TRUE`, which builds it on one
#' thread. The exact search gives the same neighbours however many threads
#' it uses. The clustering is igraph's, and igraph's releases may give other
#' clusters for the same seed and graph (igraph 2.3.4 against 1.3.5 gave
#' identical clusters in 26 of 48 cases, and an adjusted Rand of 0.906 or
#' more between them): the result keeps the release that clustered it
#' (`attr(fit, "igraph")`, also in `summary(fit)`), as the records of the
#' object methods do.
#'
#' @param data A numeric matrix or data frame, one row per point, with no
#'   missing or infinite values; typically a few dozen principal components.
#'   A sparse matrix of the Matrix package is made dense first (with a word
#'   where it looks like a matrix of counts), and a numeric matrix with a
#'   class of its own, such as scran's `reduced.dim.matrix`, is read as a
#'   matrix. A `DelayedMatrix` (points in an HDF5 file through
#'   HDF5Array, say) stays on disk: it is checked, scaled and, with a
#'   `sketch`, placed a block of rows at a time, so that memory holds the
#'   sketch and the answers rather than the points. With a sketch the file
#'   is read twice (once to check it, once to place its points) beside the
#'   sketch's own rows; the full graph reads all points into memory. Row names
#'   must be unique, and become the names of `membership` and the graph's
#'   vertices. `NULL` (the default) when `neighbours` is given.
#' @param ... Arguments for the methods; the default method takes none
#'   beyond its own.
#' @param k The number of nearest neighbours of each point, the point itself
#'   included: a whole number, at least 1 and at most `nrow(data)`.
#' @param resolution The resolution of the modularity that the clustering
#'   maximises: higher values give more and smaller clusters. A positive
#'   number of at most 1e4.
#' @param method `"leiden"` ([igraph::cluster_leiden()] with the modularity
#'   objective) or `"louvain"` ([igraph::cluster_louvain()]).
#' @param prune Pairs of points whose weight is at or below `prune` get no
#'   edge; see [jaccard_graph()] and "The graph and Seurat's".
#' @param neighbours A neighbour matrix to use instead of searching, such as
#'   the `nn.idx` of an earlier [RANN::nn2()] call, the whole list that
#'   `RANN::nn2()` or `RcppHNSW::hnsw_knn()` returns, or a SeuratObject
#'   `Neighbor` object. `k`, `search` and `threads` are then not used.
#'   Where both `data` and `neighbours` have row names, they must be the
#'   same names in the same order.
#' @param search `"auto"`, `"approximate"` or `"exact"`; see "Neighbour
#'   search".
#' @param threads The number of threads of the neighbour search, a whole
#'   number of at least 1; more than the cores this process may use are
#'   cut to that number, with a warning. Where R can fork (not on
#'   Windows), the search's queries run in as many processes, which share
#'   the data. The weights, the graph and the clustering run on R's thread.
#'   The answers do not depend on `threads`, but for the approximate
#'   search's index: see `reproducible`. Give `threads` or `BPPARAM`, not
#'   both.
#' @param BPPARAM `NULL`, or a BiocParallelParam of the BiocParallel
#'   package that runs the parallel work instead of `threads`: the
#'   neighbour search's queries, the recall's brute force, the placing of a
#'   sketch and the clustering (each resolution on a worker of its own, one
#'   alone too where its graph has 2^20 edges or more, so that its memory
#'   is not R's; without `seed`, it starts from R's random numbers and
#'   leaves them as it would here). Workers that share no memory
#'   with R (`SnowParam()`, the way on Windows; `BatchtoolsParam()` for a
#'   scheduler) read the search's index or points from one file in
#'   [tempdir()], which must be on a file system they share, and get only
#'   their block of points (for points on disk, only the rows' numbers and
#'   the file's name). The approximate search's index is built on as many
#'   threads as the workers, up to this machine's cores. The search's work
#'   goes in waves of a block a worker; each wave costs the param's own
#'   time beside its work (a few hundredths of a second for a local
#'   `SnowParam()`, seconds for a `BatchtoolsParam()`, whose every wave is
#'   a batch of jobs), which the call measures once, reports with
#'   `verbose`, and makes the waves last at least four times. A failing
#'   block or a lost worker ends the call with an error, and a param that
#'   the call started is stopped; one started before stays started, its
#'   workers made to forget what they read once the call has done. A
#'   worker that never answers holds the call: give the param a `timeout`.
#' @param reproducible `TRUE` to build the approximate search's index on
#'   one thread, so that the same seed ([set.seed()]) gives the same
#'   neighbours and clusters with any `threads`: an index built in parallel
#'   depends on the timing of its threads, and so, a little, do the
#'   neighbours and clusters. At 2e5 x 30 points on 4 threads the build
#'   took 2.9 times as long on one thread (45.6 s against 15.7 s), and the
#'   whole search 1.9 times. The exact search, the queries, the recall's
#'   tuning and the clustering give the same answers on any `threads`
#'   either way.
#' @param group_singletons `TRUE` to put each cluster of one point into the
#'   cluster it is most connected to (the weight of its edges into it over
#'   the cluster's size; the larger, then the lower-numbered, where they
#'   tie), as Seurat's `FindClusters(group.singletons = TRUE)` does; the
#'   default for a Seurat object. Singletons go in passes, so that one
#'   linked only to other singletons follows them into their clusters, and
#'   singletons linked only among themselves become one cluster together;
#'   only a point without any edge stays a cluster of its own. Seurat merges
#'   one singleton at a time and draws among ties, so a few may land in
#'   another cluster than Seurat's.
#' @param verbose Whether to report each step as it starts (what, how many
#'   points, neighbours and threads) and its elapsed time when it ends, the
#'   progress of a long neighbour search, and the recall the approximate
#'   search measured with the `ef` that met it, through [message()]:
#'   silence them with `verbose = FALSE` or [suppressMessages()].
#' @param recall The share of the exact neighbours that the approximate
#'   search must find on the sample it measures itself on, a number from 0.5
#'   to 0.999; see "Neighbour search".
#' @param sketch `NULL` (the default) to cluster all points, or the number
#'   of points to cluster, at least twice `k` and fewer than the points, the others
#'   getting the clusters of their nearest sketch points; see "Sketch and
#'   memory". Needs `data`, not `neighbours`.
#' @param nearest_file `NULL`, or with a `sketch` the path of a new HDF5
#'   file (one that does not exist yet) to keep each point's nearest sketch
#'   points in, for [recluster()] and [resolution_sweep()] to vote with
#'   again, also after the result is saved and read in another session.
#'   With `NULL`, they stay in memory, unless the points are on disk (a
#'   DelayedMatrix) and HDF5Array is installed: then they go to a
#'   temporary file, which goes with the R session. Needs HDF5Array.
#'
#' @return An object of class `quorlin_clusters`, a list with:
#'   * `membership`: the cluster of every point, an integer vector numbered
#'     from 1 by size (1 the largest, ties in the order the clusters first
#'     appear), named by the row names of `data` (or of `neighbours`) if it
#'     has any;
#'   * `graph`: the weighted igraph graph that was clustered;
#'   * `neighbours`: the neighbour matrix;
#'   * `distances`: the distance from each point to each of its
#'     `neighbours`, as the search computed it (the exact search in double
#'     precision, the approximate one in single precision, so to about 7
#'     significant digits), or `NULL` where only neighbours were given.
#'     With `neighbours`, it is the form uwot takes as
#'     `uwot::umap(nn_method = list(idx = fit$neighbours, dist =
#'     fit$distances))`, with no search of its own;
#'   * `modularity`: the modularity of the clusters at `resolution`, `NA`
#'     when the graph has no edges;
#'   * `method`, `resolution`: as given;
#'   * `coordinates`: the first two columns of `data`, for [plot()], or
#'     `NULL`; for points on disk, a DelayedMatrix of them, which `plot()`
#'     reads (`as.matrix()` gives them in memory);
#'   * `isolated`: the number of points without any edge (after pruning),
#'     each a cluster of its own;
#'   * `recall`: the share of the exact neighbours the search found: 1 for
#'     the exact search and for given neighbours, the estimate of the
#'     approximate search (see "Neighbour search"), `NA` where it cannot be
#'     known; for a sketch, that of the search among the sketch's points;
#'   * `sketch`: `NULL`, or for a sketch a list of its `rows` (the row
#'     numbers of the sketch's points, in order), `nearest`, the row
#'     numbers within the sketch of each point's 30 nearest sketch points
#'     (an integer matrix, or a DelayedMatrix of the HDF5 file that holds
#'     them; see `nearest_file`), and `added`, the rows among `rows` that
#'     joined it to hold small far groups (see "Sketch and memory").
#'     `graph` and `neighbours` are then those of the sketch's points,
#'     `membership` that of all points.
#'
#'   It has methods for `print()`, `summary()`, `plot()`,
#'   `as.data.frame()` and `str()`.
#'
#' @seealso [recluster()] and [resolution_sweep()] for other resolutions,
#'   [cluster_points.Seurat()] for single-cell objects,
#'   [plot.quorlin_clusters()].
#' @examplesIf length(find.package(c("igraph", "RANN"), quiet = TRUE)) == 2
#' set.seed(1)
#' fit <- cluster_points(cells[, c("x", "y")], k = 30, resolution = 0.5)
#' fit
#' table(fit$membership, cells$group)
#' @export
cluster_points <- function(data = NULL, ...) UseMethod("cluster_points")

#' @rdname cluster_points
#' @export
cluster_points.default <- function(data = NULL, k = 30, resolution = 1,
                                   method = c("leiden", "louvain"), prune = 0,
                                   neighbours = NULL,
                                   search = c("auto", "approximate", "exact"),
                                   threads = 1, verbose = TRUE, recall = 0.95,
                                   sketch = NULL, reproducible = FALSE,
                                   group_singletons = FALSE, BPPARAM = NULL,
                                   nearest_file = NULL, ...) {
  call <- entry_call("cluster_points")
  passed <- passed_names()
  cluster_matrix(data, k, resolution, method, prune, neighbours, search, threads, verbose,
                 recall, sketch, reproducible, group_singletons, BPPARAM, nearest_file, ...,
                 passed = passed, call = call)
}

# The default method's work, for a call made elsewhere (a DimReduc's);
# `passed` names the arguments the user gave.
cluster_matrix <- function(data = NULL, k = 30, resolution = 1,
                           method = c("leiden", "louvain"), prune = 0, neighbours = NULL,
                           search = c("auto", "approximate", "exact"), threads = 1,
                           verbose = TRUE, recall = 0.95, sketch = NULL,
                           reproducible = FALSE, group_singletons = FALSE, BPPARAM = NULL,
                           nearest_file = NULL, ..., passed = NULL, call = NULL) {
  check_dots(..., call = call)
  settings <- clustering_settings(k, resolution, method, prune, search,
                                  if ("threads" %in% passed) threads, verbose, recall,
                                  sketch = sketch, reproducible = reproducible,
                                  group_singletons = group_singletons, BPPARAM = BPPARAM,
                                  call = call)
  settings$nearest_file <- check_nearest_file(nearest_file, is.null(sketch), call)
  input <- as_input(data, neighbours, settings$k, call = call)
  result <- cluster_input(input, settings, passed = passed, call = call)
  graph <- result$graph
  found <- result$found[[1]]
  new_clusters(found$membership, graph$igraph, graph$neighbours, found$modularity,
               settings$method, settings$resolution, coordinates_of(input$points),
               graph$isolated, graph$recall, names = input$names, sketch = graph$sketch,
               verbose = settings$verbose, group_singletons = settings$group_singletons,
               distances = graph$distances,
               threads = own_threads(settings))
}

# The input: points, a neighbour matrix, or both, checked and aligned, and
# the names of the points.
as_input <- function(data, neighbours, k, what = "`data`",
                     rows = "the row names of `data`", call = NULL) {
  if (is.null(data) && is.null(neighbours)) {
    abort("Give the points as `data`, or a neighbour matrix as `neighbours`.", call = call)
  }
  points <- if (!is.null(data)) as_points(data, what, rows, call)
  if (!is.null(neighbours)) {
    neighbours <- as_neighbours(neighbours, call)
    if (!is.null(points)) check_aligned(points, neighbours, what, call)
  } else if (nrow(points) < k) {
    abort(sprintf("%s has %d rows, fewer than `k` = %d neighbours.", what, nrow(points), k),
          call = call)
  }
  names <- rownames(points)
  if (is.null(names)) names <- rownames(neighbours)
  list(points = points, neighbours = neighbours, names = names)
}

# The first two columns of the points, for plot(): of points on disk, a
# DelayedMatrix of them, read when plotted (16 bytes a point that the
# result would otherwise hold: 160 MB at 1e7).
coordinates_of <- function(points) {
  if (is.null(points)) return(NULL)
  x <- points[, seq_len(min(2, ncol(points))), drop = FALSE]
  attr(x, "quorlin_read") <- NULL
  x
}
