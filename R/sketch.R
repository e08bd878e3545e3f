# Clustering a sketch: the search, the graph and the clustering run on a
# few points chosen to cover the data's space, and every other point takes
# the cluster most of its nearest sketch points hold.

# Each point's cluster is the vote of this many nearest sketch points, the
# one of rank r weighing 1 / sqrt(r): on the mixture at 1e6 with a sketch
# of 5e4, more votes placed more points as their group (adjusted Rand 0.964
# with 1 vote, 0.977 with 5, 0.984 with 30; the sketch's own clusters
# 0.990), and the weights keep a rare group's points with it where its
# sketch points are fewer than the votes (bench/notebooks/sketch.md#sketch-votes).
sketch_votes <- 30L
# The placing's queries are as broad as it takes for this share of them to
# find their exact nearest sketch point, which leads the vote: a vote needs
# near sketch points, not all 30 exact ones. On the mixture at 1e6 with a
# sketch of 1e5, ef 30 (0.9.0's) found the exact nearest for 94.9 % of the
# points, ef 60 for 98.8 %; tuning for the recall of all 30 took ef 67
# (bench/notebooks/sketch.md#placing-tuned).
placed_first <- 0.98
# The sketch is drawn from a pool of this many times its size, on which
# the boxes are counted.
sketch_pool <- 10

# The sketch: half of it a geometric sketch (box_sketch()), which keeps
# points of a rare group in proportion to the space the group fills rather
# than to its count, the other half a uniform sample of the other points,
# which keeps the density that the graph's clusters are made of. On a
# mixture of 20 groups and a rare one of 0.1 % (bench/notebooks/sketch.md#sketch),
# boxes alone found the rare group but lost 0.015 of adjusted Rand, a
# uniform sample kept the adjusted Rand but not the rare group, and the
# halves together did both. Returns sorted row numbers.
sketch_rows <- function(points, size) {
  boxes <- box_sketch(points, ceiling(size / 2))
  drawn <- sample.int(nrow(points) - length(boxes), size - length(boxes))
  # The drawn-th of the rows not among the boxes, without listing them
  # (190 MB at 1e7): past the boxes that fewer other rows precede.
  sort(c(boxes, drawn + findInterval(drawn - 1, boxes - seq_along(boxes))))
}

# A geometric sketch: the space is cut into equal boxes, their side chosen
# so that at least `size` boxes hold points, and one point is taken from
# each of `size` boxes drawn at random. Boxes are counted on a random pool
# of the points, which bounds the work at large n; where fewer boxes than
# `size` hold points (many copies), random points of the pool fill the
# sketch.
box_sketch <- function(points, size) {
  n <- nrow(points)
  pool <- if (n > sketch_pool * size) sort(sample.int(n, sketch_pool * size)) else seq_len(n)
  x <- read_rows(points, pool)
  ranges <- column_ranges(x)
  low <- ranges[1, ]
  spread <- ranges[2, ] - low
  boxes <- function(side) box_keys(x, low, side)
  count <- function(side) sum(!duplicated(boxes(side)))
  # Boxes as wide as the widest column hold everything; halving the side
  # from there finds the widest one with at least `size` boxes.
  top <- max(spread, 1e-300)
  hi <- top
  lo <- top / 2
  while (count(lo) < size && lo > top * 2^-60) {
    hi <- lo
    lo <- lo / 2
  }
  # Closing in, on a log scale, on the widest side that gives `size`.
  for (step in 1:6) {
    middle <- sqrt(lo * hi)
    if (count(middle) >= size) lo <- middle else hi <- middle
  }
  key <- boxes(lo)
  shuffled <- sample.int(length(pool))
  # A random point of each box: the first of the box in a random order.
  one <- shuffled[!duplicated(key[shuffled])]
  chosen <- if (length(one) > size) one[sample.int(length(one), size)] else one
  if (length(chosen) < size) {
    rest <- setdiff(shuffled, chosen)
    chosen <- c(chosen, rest[seq_len(size - length(chosen))])
  }
  sort(pool[chosen])
}

# One number per box, the same for the points of a box; in blocks of rows,
# since a column's temporaries over the whole pool (1e6 rows at 1e7) left
# 1.4 GB of garbage a count.
box_keys <- function(x, low, side, block = 65536) {
  key <- numeric(nrow(x))
  for (rows in row_blocks(nrow(x), block)) {
    part <- x[rows, , drop = FALSE]
    key[rows] <- row_keys(part, function(j) floor((part[, j] - low[j]) / side))
  }
  key
}

# The clusters of all points from those of the sketch: each sketch point
# keeps its own, every other point takes the cluster with the most weight
# among its nearest sketch points (the nearest of rank r weighing
# 1 / sqrt(r)), the nearer one where they tie. Numbered by size over all
# points. In blocks of rows, so that the votes' matrices stay small, each
# block's garbage freed by a young collection: at 1e7 points (a fifth of
# them among several clusters) R's peak rose 226 MB during the vote in
# blocks of 2.5e5 rows with a full collection each (a third of a second
# in a session of Bioconductor's packages), 199 MB in blocks of 2^16 with
# a young one, in 0.8 of the time (bench/pipeline/vote.csv). Nearest
# sketch points in a file are read a block at a time.
carry_clusters <- function(membership, sketch, block = 2^16) {
  nearest <- sketch$nearest
  n <- nrow(nearest)
  weight <- 1 / sqrt(seq_len(ncol(nearest)))
  all <- integer(n)
  for (start in seq(1, n, by = block)) {
    rows <- seq.int(start, min(n, start + block - 1))
    all[rows] <- block_votes(membership[nearest_rows(nearest, rows)], length(rows), weight,
                             nearest)
    collect_young()
  }
  all[sketch$rows] <- membership
  number_by_size(all)
}

# The cluster each of `count` points takes from the clusters `labels` of
# its nearest sketch points (in the order of a count x votes matrix), with
# the votes' `weight`.
block_votes <- function(labels, count, weight, nearest) {
  votes <- length(weight)
  dim(labels) <- c(count, votes)
  # A file can change under a result: its numbers must be the sketch's.
  if (anyNA(labels)) abort_nearest_damaged(nearest)
  won <- labels[, 1]
  # Most points lie among sketch points of one cluster; only the others
  # need the count.
  mixed <- which(rowSums(labels == won) < votes)
  if (!length(mixed)) return(won)
  labels <- labels[mixed, , drop = FALSE]
  # For each vote, the weight of the row's votes that agree with it; the
  # first vote with the most is the nearest of the winning cluster's.
  agree <- matrix(rep(weight, each = length(mixed)), length(mixed))
  for (a in seq_len(votes - 1)) {
    for (b in seq.int(a + 1, votes)) {
      same <- labels[, a] == labels[, b]
      agree[, a] <- agree[, a] + same * weight[b]
      agree[, b] <- agree[, b] + same * weight[a]
    }
  }
  won[mixed] <- labels[cbind(seq_along(mixed), max.col(agree, ties.method = "first"))]
  won
}

# Clusterings of the sketch carried to all points; their modularity stays
# the sketch graph's.
carry_found <- function(found, sketch, say = function(...) NULL) {
  if (is.null(sketch)) return(found)
  lapply(found, function(f) {
    f$membership <- timed(say, sprintf(
      "Carrying %d clusters to all %d points by their nearest sketch points",
      max(c(0L, f$membership)), nrow(sketch$nearest)), carry_clusters(f$membership, sketch))
    f
  })
}

# The sketch's size, or NULL for the full graph. A sketch needs the points:
# given neighbours already hold the whole graph.
check_sketch <- function(size, input, n, k, call = NULL) {
  if (is.null(size)) return(NULL)
  if (is.null(input$points)) {
    abort(paste(
      "`sketch` needs the points as `data`: a sketch searches the neighbours of",
      "its own points, and places the others by their nearest sketch points."), call = call)
  }
  if (!is.null(input$neighbours)) {
    abort(paste(
      "Give `sketch` or `neighbours`, not both: a sketch searches the neighbours",
      "of its own points."), call = call)
  }
  # Where the sketch holds fewer than twice `k` points, each point's
  # neighbours are most of the others, and the graph one cluster.
  if (size < 2 * k || size >= n) {
    abort(sprintf(paste(
      "`sketch` must be at least twice `k` (%d) and smaller than the %d points, not %d;",
      "leave it NULL to cluster all points."), 2 * k, n, size), call = call)
  }
  size
}

# The graph of a sketch of `size` points, and each point's `sketch_votes`
# nearest sketch points (as numbers within the sketch): a query of the
# index the sketch's own search built, scaled as it was, kept in memory or
# in an HDF5 file (`settings$nearest_file`, or a temporary one for points
# on disk; see nearest.R). Small far groups that the sketch holds fewer points of than
# a graph can keep apart get more of their points (sketch_islands()), and
# the neighbours of those that change are found again (grown_sketch()).
# The graph is made once the placing's blocks are gone, since the placing
# needs only the search's answers: at 1e7 with a sketch of 2e5, the graph
# (193 MB) and its making (400 MB more) came on top of the placing's
# peak.
sketch_graph <- function(points, settings, size, say, call = NULL) {
  n <- nrow(points)
  rows <- timed(say, sprintf("Sketch: %d of %d points, half from boxes of space, half at random",
                             size, n),
                sketch_rows(points, size))
  # The pool's copies go before the search's come.
  collect_garbage(n)
  built <- sketch_built(points, rows, settings, say, call)
  to_file <- nearest_in_file(points, settings$nearest_file, call)
  marks <- island_marks(built)
  placed <- timed(say, placing_text(n, built, to_file),
                  place_points(points, built, nearest_sink(to_file), marks, say))
  islands <- sketch_islands(built, marks, placed)
  # Only points that voted with the groups' sketch points are placed again,
  # exactly: the points added lie among those, far from all others.
  again <- placed$voters
  nearest <- placed$sink$done(if (!length(islands$added)) settings$nearest_file)
  rm(placed)
  if (length(islands$added)) {
    say(paste("  %d small far group%s held %d sketch point%s, fewer than a graph keeps",
              "apart: %d more of their points added to the sketch"),
        islands$groups, if (islands$groups == 1) "" else "s", islands$held,
        if (islands$held == 1) "" else "s", length(islands$added))
    built <- grown_sketch(points, built, islands, settings, say, call)
    map <- match(rows, built$rows)
    answers <- timed(say, sprintf("Placing again the %d points near them", length(again)),
                     exact_knn_workers(built$sketch, read_rows(points, again), ncol(nearest),
                                       settings$workers, call)$nn)
    if (is.matrix(nearest)) {
      nearest[] <- map[nearest]
      nearest[again, ] <- answers
    } else {
      old <- nearest_path(nearest)
      nearest <- nearest_renumbered(nearest, map, again, answers)$done(settings$nearest_file)
      unlink(old)
    }
    rows <- built$rows
  }
  found <- built$found[c("nn", "recall", "distances")]
  # The index goes before the graph comes.
  rm(built)
  collect_garbage(n * sketch_votes)
  graph <- graph_step(found$nn, found$recall, settings$prune, "igraph", NULL, say, call)
  graph$distances <- found$distances
  graph$sketch <- list(rows = rows, nearest = nearest, added = islands$added)
  graph
}

# The sketch grown by the points sketch_islands() added: the neighbours of
# the points whose neighbours may change (the groups' sketch points, those
# that list them, and the points added) found exactly among the sketch's,
# the others' kept, renumbered.
grown_sketch <- function(points, built, islands, settings, say, call = NULL) {
  old <- built$rows
  rows <- sort(c(old, islands$added))
  at <- match(old, rows)
  before <- built$found$nn
  k <- ncol(before)
  nn <- matrix(0L, length(rows), k)
  nn[at, ] <- at[before]
  distances <- matrix(0, length(rows), k)
  distances[at, ] <- built$found$distances
  sketch <- read_rows(points, rows)
  listing <- which(rowSums(matrix(before %in% islands$members, nrow(before))) > 0)
  redo <- sort(unique(c(at[c(islands$members, listing)], match(islands$added, rows))))
  found <- self_first(exact_knn_workers(sketch, sketch[redo, , drop = FALSE], k,
                                         settings$workers, call, width = k),
                      redo)
  nn[redo, ] <- found$nn
  distances[redo, ] <- found$distances
  list(rows = rows, sketch = sketch,
       found = list(nn = nn, recall = built$found$recall, distances = distances),
       plan = built$plan)
}

# Answers (rows `nn` and their `distances`) of the points `self`, each
# point first in its own row: among copies at distance 0 it may not be,
# nor among its k at all.
self_first <- function(found, self) {
  nn <- found$nn
  k <- ncol(nn)
  # The column each cell comes from, 0 for the point itself.
  from <- t(vapply(seq_len(nrow(nn)), function(i) {
    at <- match(self[i], nn[i, ])
    if (is.na(at)) c(0L, seq_len(k - 1L)) else c(at, seq_len(k)[-at])
  }, integer(k)))
  cell <- cbind(as.vector(row(from)), pmax(as.vector(from), 1L))
  own <- as.vector(from) == 0L
  nn[] <- ifelse(own, rep(self, k), nn[cell])
  found$distances[] <- ifelse(own, 0, found$distances[cell])
  found$nn <- nn
  found
}

# The search of the sketch's points `rows`, and the search's plan.
sketch_built <- function(points, rows, settings, say, call = NULL) {
  # Read once: on disk, scattered rows cost a pass over the file.
  sketch <- read_rows(points, rows)
  found <- search_step(points, sketch, settings, say, call)
  collect_garbage(length(found$nn))
  list(rows = rows, sketch = sketch, found = found, plan = found$plan)
}

placing_text <- function(n, built, to_file = FALSE) {
  plan <- built$plan
  sprintf(paste("Placing all %d points (the sketch's %d among them): their %d nearest",
                "sketch points, %s, %s%s"), n, length(built$rows),
          min(sketch_votes, length(built$rows)), plan$backend$label,
          workers_label(plan$workers),
          if (to_file) ", kept in an HDF5 file" else "")
}

# The nearest sketch points of all points, the answers checked where the
# search is approximate, handed to `sink` (nearest_sink()); where the
# points are on disk, a block of placing_rows a thread at a time, at the breadth
# tuned once for all. With island marks (island_marks()), also `near`, the
# points placed near a mark and their nearest sketch point (`first`), and
# `voters`, the points with a marked sketch point among theirs.
place_points <- function(points, built, sink, marks = NULL, say = function(...) NULL) {
  plan <- built$plan
  n <- nrow(points)
  votes <- min(sketch_votes, length(built$rows))
  progress <- progress_reporter(say)
  whole <- !on_disk(points)
  # A pool's workers load the index once, and the waves keep their size,
  # from one block to the next.
  if (!whole && !is.null(plan$workers$pool)) {
    built$plan$kept <- plan$kept <- new.env(parent = emptyenv())
    on.exit(unlink(plan$kept$index))
  }
  ef <- if (!whole) query_breadth(plan, built$found, points, votes, placed_first)
  near <- list()
  voters <- list()
  start <- 1
  while (start <= n) {
    rows <- seq.int(start, min(n, start + placing_block(plan, n, whole) - 1))
    start <- start + length(rows)
    block <- if (whole) points else points[rows, , drop = FALSE]
    placed <- place_block(block, built, votes, offset_progress(progress, rows[1] - 1, n),
                          ef, say)
    if (!is.null(marks)) {
      near[[length(near) + 1L]] <- island_near(marks, placed, rows, built$rows)
      voters[[length(voters) + 1L]] <-
        rows[rowSums(matrix(placed$nn %in% marks$flagged, nrow(placed$nn))) > 0]
    }
    sink$write(placed$nn)
    rm(placed)
    collect_garbage(length(rows) * votes)
  }
  near <- list(rows = unlist(lapply(near, `[[`, "rows")),
               first = unlist(lapply(near, `[[`, "first")))
  list(sink = sink, near = near, voters = unlist(voters))
}

# The rows of the placing's next block: all `n` where the points are in
# memory, else placing_rows a thread; on a pool, whole waves of the size
# the last one took, since a wave cut short costs a wave's overhead for
# less work (at 1e7 on a BatchtoolsParam of 4, blocks of 2^20 rows placed
# 1.2 times slower than the points in one go).
placing_block <- function(plan, n, whole = FALSE) {
  if (whole) return(n)
  size <- placing_rows * plan$workers$threads
  wave <- plan$kept$size
  if (is.null(wave)) return(size)
  wave <- wave * BiocParallel::bpnworkers(plan$workers$pool)
  wave * max(1, round(size / wave))
}

# A progress reporter for a block of rows from `offset` + 1 on, of `n`.
offset_progress <- function(progress, offset, n) {
  force(offset)
  force(n)
  function(what) {
    counts <- progress_counts(what)
    if (length(counts) == 4) {
      what <- sprintf("%s %.0f of %.0f points", counts[2], as.numeric(counts[3]) + offset, n)
    }
    progress(what)
  }
}

# The nearest sketch points of the rows of `points` (`nn`) and the distance
# to the nearest (`nearest`), the answers checked where the search is
# approximate; at the breadth `ef`, or at the one tuned on them.
place_block <- function(points, built, votes, progress, ef = NULL, say = function(...) NULL) {
  plan <- built$plan
  placed <- query_nearest(plan, built$found, points, votes, progress, what = "placed",
                          ef = ef, tune = is.null(ef), first = placed_first)
  # The answers' unpacking leaves copies of their distances for R's
  # collector, taken before the check makes its own.
  collect_garbage(length(placed$nn))
  if (plan$search != "approximate") return(placed)
  fixes <- place_again(points, built$rows, built$found, plan, placed, say,
                       sketch = built$sketch)
  # The replacements go in here, in turn: place_again() only reads the
  # answers, whose copy it would otherwise make.
  for (fix in fixes) {
    placed$nn[fix$rows, ] <- fix$nn
    placed$nearest[fix$rows] <- fix$nearest
  }
  placed
}

# A sketch point lies in a small far group where its nearest sketch points
# break off: its (r + 1)-th is more than twice as far as its r-th, and
# farther than twice the sketch's typical distance to the k-th, for some r
# below k. Such a group of fewer than k sketch points cannot form a
# cluster of its own in the sketch's graph (each of its points must link
# to k - r points outside it), where the full graph keeps it whole
# (bench/notebooks/sketch.md#islands). The marks, made before the placing:
# the sketch points `flagged` so, their `group`, and each one's `reach`,
# half its break; NULL where there are none.
island_marks <- function(built) {
  distances <- built$found$distances
  nn <- built$found$nn
  k <- ncol(nn)
  if (k < 3) return(NULL)
  far <- 2 * stats::median(distances[, k])
  rank <- integer(nrow(nn))
  for (r in seq.int(2, k - 1)) {
    breaks <- distances[, r + 1] > pmax(2 * distances[, r], far)
    rank[breaks] <- r
  }
  flagged <- which(rank > 0)
  if (!length(flagged)) return(NULL)
  # Groups: flagged points and the flagged points within their break.
  from <- rep(flagged, rank[flagged])
  to <- nn[cbind(from, sequence(rank[flagged]))]
  keep <- rank[to] > 0
  group <- igraph::components(igraph::make_graph(rbind(from[keep], to[keep]),
                                                 n = nrow(nn), directed = FALSE))$membership
  group[rank == 0] <- NA
  reach <- distances[cbind(seq_len(nrow(nn)), pmax(rank, 1) + 1)] / 2
  list(flagged = flagged, group = group, reach = reach)
}

# The points of a placed block (`rows` of all) outside the sketch (`own`)
# whose nearest sketch point is marked and lies within its reach, with
# that sketch point.
island_near <- function(marks, placed, rows, own) {
  first <- placed$nn[, 1]
  at <- which(!rows %in% own & first %in% marks$flagged)
  at <- at[placed$nearest[at] <= marks$reach[first[at]]]
  list(rows = rows[at], first = first[at])
}

# Each marked group gets points placed near its sketch points (`placed$near`),
# up to twice k sketch points in all: the rows `added`, chosen evenly, no
# random number drawn; `members` are the groups' sketch points.
sketch_islands <- function(built, marks, placed) {
  none <- list(added = integer(), members = integer(), groups = 0L, held = 0L)
  near <- placed$near
  if (is.null(marks) || !length(near$rows)) return(none)
  k <- ncol(built$found$nn)
  group <- marks$group
  by_group <- split(seq_along(near$rows), group[near$first])
  added <- integer()
  firsts <- integer()
  held <- 0L
  for (g in names(by_group)) {
    own <- sum(group == as.integer(g), na.rm = TRUE)
    want <- min(length(by_group[[g]]), 2 * k - own)
    if (want <= 0) next
    held <- held + own
    at <- by_group[[g]][order(near$rows[by_group[[g]]])]
    at <- at[evenly(length(at), want)]
    added <- c(added, near$rows[at])
    firsts <- c(firsts, near$first[at])
  }
  if (!length(added)) return(none)
  list(added = sort(added), members = marks$flagged, held = held,
       groups = length(unique(group[firsts])))
}

# A placed point is trusted where its nearest sketch point found lies
# within this many times that sketch point's distance to its own k-th
# nearest sketch point. On the mixture the ratio reached 1.35 for points
# whose answer was right; a query that lost its way in the index (HNSW can,
# towards a far, compact group) answers from another group, many times
# farther (bench/notebooks/sketch.md#placing-checked).
placed_reach <- 2

# A placed answer is searched again where its m-th found lies farther from
# the nearest found than this many times the bound below. Past the bound
# itself an answer is merely approximate: sketch points' own queries at the
# placing's breadth found a 30th up to a few % beyond it (24 to 1617 of 1e6
# points of the mixture with a sketch of 5e4, each then queried at
# ef_limit), where a query stuck at a far group's one reachable point
# finds the rest's points many times beyond it.
bound_reach <- 2

# Whether each answer's m-th nearest found (m the sketch's `k`, or fewer
# where the answers are shorter) lies beyond bound_reach times the bound
# on its m-th nearest: the k nearest sketch points of the nearest found lie
# within its distance plus that one's radius of the point, so the m-th
# found lies farther where its own distance from the nearest found
# exceeds twice that one's plus its radius. HNSW can reach one point of a
# far, compact group from the rest and none of the group from it: a query
# from the group then finds that point first, near, and the rest's points
# after it (bench/notebooks/sketch.md#islands-gateway). In blocks of rows,
# from the sketch's points as given, transposed (`columns`: each point's
# coordinates together), each block's garbage freed by a young collection,
# as the vote's is.
beyond_bound <- function(nn, nearest, columns, radius, k, block = 65536) {
  first <- nn[, 1]
  last <- nn[, min(ncol(nn), k)]
  beyond <- logical(length(first))
  for (rows in row_blocks(length(first), block)) {
    gap <- columns[, first[rows], drop = FALSE] - columns[, last[rows], drop = FALSE]
    bound <- bound_reach * (2 * nearest[rows] + radius[first[rows]])
    beyond[rows] <- colSums(gap * gap) > bound * bound
    collect_young()
  }
  beyond
}

# The placed points whose answer is not to be trusted are queried again at
# the broadest ef, and those still untrusted by brute force among the
# sketch points, which is exact: a far point then keeps its far answer.
# Each answer's distance to its nearest (`placed$nearest`) comes with it
# from the search, where it was made: the points are not read again.
# `sketch` holds the sketch's points, and `radius` each one's distance to
# its k-th nearest sketch point, which the sketch's graph holds already;
# `query(which, ef)` gives the answers for points[which, ]. Returns the
# answers that replace others, in turn: a list of `rows`, their `nn` and
# `nearest`.
place_again <- function(points, rows, found, plan, placed, say = function(...) NULL,
                        sketch = read_rows(points, rows),
                        radius = found$distances[, ncol(found$distances)],
                        query = function(which, ef) {
                          query_nearest(plan, found, read_rows(points, which),
                                        ncol(placed$nn), ef = ef, tune = FALSE)
                        }) {
  # Transposed once for both checks below.
  columns <- t(sketch)
  untrusted <- function(nn, nearest) {
    nearest > placed_reach * radius[nn[, 1]] |
      beyond_bound(nn, nearest, columns, radius, ncol(found$nn))
  }
  again <- which(untrusted(placed$nn, placed$nearest))
  if (!length(again)) return(list())
  say("  %d placed point%s far from the nearest sketch points found: searched again",
      length(again), if (length(again) == 1) "" else "s")
  broader <- c(list(rows = again), query(again, ef_limit))
  still <- again[untrusted(broader$nn, broader$nearest)]
  if (!length(still)) return(list(broader))
  exact <- exact_knn_workers(plan$transform(sketch), plan$transform(read_rows(points, still)),
                             ncol(placed$nn), plan$workers, plan$call, width = 1L)
  list(broader, list(rows = still, nn = exact$nn,
                     nearest = unscaled(exact$distances[, 1], plan$transform)))
}
