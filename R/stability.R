# How far to trust each resolution of a sweep: each cluster's agreement
# with the clusters of the same graph clustered again, with other random
# starts, on random subsets of its points and at nearby resolutions.

# Runs a resolution: odd ones cluster the whole graph again (another
# Leiden or Louvain start), even ones a random 80 % of its points; each
# kind once below the swept resolution and once above it (the run's side,
# the power of stability_spread it is clustered at).
stability_runs <- 4
stability_share <- 0.8
stability_sides <- c(-1, 1, 1, -1)
# The runs' resolutions: the swept one divided and multiplied by this.
# Groups that a resolution merges part at a slightly higher one, where
# real clusters stay whole: on 8 overlapping groups, two clusters scored
# 0.993 at the resolution alone and 0.732 so, against 0.963 and 0.957 for
# the seven that matched the groups best; on separate groups little
# changed (bench/notebooks/clustering.md#stability-nearby).
stability_spread <- 1.5

# For each resolution, the stability of each cluster of its membership
# (by cluster number, on the graph's vertices): the mean over the
# runs of its Jaccard index with the run's cluster that overlaps it most,
# on the points the run clustered. A real cluster comes back whole (near
# 1); one that a high resolution forces out of a larger one is cut
# elsewhere each time, and groups that a low one merges part. Each run
# draws from a seed of its own, made from the call's seed `base`, the
# resolution and the run alone, so that the runs give the same on any
# number of threads or workers, and a resolution the same score whatever
# else is swept; on several threads, they run in forked processes that
# share the graph, and on a pool's workers, which read it from a file.
# Where `memberships` is NULL, the sweep's own clusterings (from `seeds`,
# one a resolution) run as jobs beside the stability's, which then bring
# back their clusters: on workers none waits for another. Returns the runs
# for stability_scores(), and the sweep's own clusterings (`found`, as
# cluster_graph() gives them), NULL where they were given.
sweep_stability <- function(graph, memberships, method, resolution, group_singletons = FALSE,
                            workers = workers_of(), call = NULL, base = draw_seed(),
                            seeds = NULL) {
  n <- igraph::vcount(graph)
  own <- is.null(memberships)
  jobs <- expand.grid(run = c(if (own) 0L, seq_len(stability_runs)), at = seq_along(resolution))
  run_seeds <- mixed_seed(base, resolution[jobs$at], jobs$run)
  if (own) run_seeds[jobs$run == 0] <- seeds[jobs$at[jobs$run == 0]]
  width <- if (own) n + 1L else max(1L, vapply(memberships, function(m) max(c(0L, m)), integer(1)))
  context <- list(jobs = jobs, seeds = run_seeds, kinds = RNGkind(), width = width, own = own,
                  memberships = memberships, method = method, resolution = resolution,
                  group_singletons = group_singletons)
  rows <- if (workers$threads > 1 || !is.null(workers$pool)) {
    remote <- NULL
    if (!is.null(workers$pool)) {
      # The graph goes to the workers in a file of its own, as the
      # clustering's does (sweep_graph()), not inside each block's closure.
      context$path <- pool_file(graph)
      on.exit(unlink(context$path))
      remote <- list(run = remote_stability, read = identity, context = context)
    }
    in_workers(seq_len(nrow(jobs)), function(rows) stability_block(graph, rows, context),
               workers, "stability", call, task = "sweep's stability clustering",
               unit = "clusterings", remote = remote)
  } else {
    stability_block(graph, seq_len(nrow(jobs)), context)
  }
  found <- NULL
  if (own) {
    found <- lapply(seq_along(resolution), function(at) {
      row <- rows[jobs$run == 0 & jobs$at == at, ]
      list(membership = as.integer(row[seq_len(n)]), modularity = row[n + 1L])
    })
  }
  list(jobs = jobs, rows = rows, own = own, n = n, found = found)
}

# The rows of the jobs `rows` of a sweep_stability() `context`, one a job:
# its scores where the memberships are known, else its clusters (NA for
# the points it left out), and for the sweep's own clustering its
# modularity last.
stability_block <- function(graph, rows, context) {
  width <- context$width
  matrix(vapply(rows, function(j) stability_job(graph, j, context), numeric(width)),
         ncol = width, byrow = TRUE)
}

stability_job <- function(graph, j, context) {
  jobs <- context$jobs
  seeded(context$seeds[j], context$kinds)
  at <- jobs$at[j]
  method <- context$method
  run <- jobs$run[j]
  resolution <- context$resolution[at]
  if (run > 0) resolution <- resolution * stability_spread^stability_sides[run]
  quiet <- function(...) NULL
  if (run == 0) {
    found <- cluster_graph(graph, method, resolution, quiet, context$group_singletons)
    return(c(found$membership, found$modularity))
  }
  n <- igraph::vcount(graph)
  kept <- if (run %% 2 == 0) sort(sample.int(n, ceiling(stability_share * n)))
          else seq_len(n)
  part <- if (length(kept) < n) igraph::induced_subgraph(graph, kept) else graph
  again <- cluster_graph(part, method, resolution, quiet, context$group_singletons)$membership
  if (context$own) return(replace(rep(NA_real_, context$width), kept, again))
  membership <- context$memberships[[at]]
  c(best_jaccard(membership[kept], again, max(c(0L, membership))),
    rep(NA_real_, context$width))[seq_len(context$width)]
}

# A worker's share of a sweep_stability() on a pool: the graph read from
# its file once.
remote_stability <- function(block, context) {
  stability_block(pool_load(context$path), block, context)
}

# For each resolution, the scores of the clusters of its membership (the
# memberships on the graph's points, numbered as the result numbers them)
# from the runs of sweep_stability().
stability_scores <- function(runs, memberships) {
  jobs <- runs$jobs
  rows <- runs$rows
  lapply(seq_along(memberships), function(at) {
    membership <- memberships[[at]]
    count <- max(c(0L, membership))
    mine <- which(jobs$at == at & jobs$run > 0)
    if (!runs$own) return(colMeans(rows[mine, seq_len(count), drop = FALSE], na.rm = TRUE))
    per_run <- vapply(mine, function(j) {
      kept <- which(!is.na(rows[j, seq_len(runs$n)]))
      best_jaccard(membership[kept], rows[j, kept], count)
    }, numeric(count))
    rowMeans(matrix(per_run, count), na.rm = TRUE)
  })
}

# For each cluster 1 to `count` of `a`, the largest Jaccard index with a
# cluster of `b` (the same points); NA for a cluster `a` does not hold.
best_jaccard <- function(a, b, count) {
  pair <- (a - 1) * max(b) + b
  key <- sort(unique(pair))
  overlap <- tabulate(match(pair, key), length(key))
  ca <- (key - 1) %/% max(b) + 1
  cb <- (key - 1) %% max(b) + 1
  jaccard <- overlap / (tabulate(a, count)[ca] + tabulate(b, max(b))[cb] - overlap)
  best <- rep(NA_real_, count)
  top <- tapply(jaccard, ca, max)
  best[as.integer(names(top))] <- top
  best
}

# A resolution's stability: its clusters' scores weighted by their sizes.
weighted_stability <- function(scores, membership) {
  size <- tabulate(membership, length(scores))
  sum(scores * size, na.rm = TRUE) / sum(size[!is.na(scores)])
}
