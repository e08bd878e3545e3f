# The stages a graph is made of, which the forward stage (the graph of all
# points) and the sketch (the graph of its points) both run: the search of
# points among themselves, and the graph step on their neighbours.

# The graph of all points: their search (unless the neighbours are given),
# then the graph step in the forms asked for.
full_graph <- function(input, settings, forms, say, call = NULL) {
  # The search's recall, or 1 for neighbours given: the graph is theirs.
  recall <- 1
  neighbours <- input$neighbours
  distances <- NULL
  if (is.null(neighbours)) {
    found <- search_step(input$points, NULL, settings, say, call)
    neighbours <- found$nn
    distances <- found$distances
    recall <- found$recall
    # Frees the search index.
    rm(found)
    collect_garbage(length(neighbours))
  }
  graph <- graph_step(neighbours, recall, settings$prune, forms, input$names, say, call)
  graph$distances <- distances
  graph
}

# The search of `searching`, some of the points (all by default), among
# themselves, with its plan, timed as one step: the choice of "auto" counts
# as part of the search.
search_step <- function(points, searching, settings, say, call = NULL) {
  start <- proc.time()[["elapsed"]]
  if (is.null(searching)) searching <- points
  plan <- search_plan(points, settings$k, settings$search, settings$workers, settings$recall,
                      searched = searching, say = say, call = call,
                      reproducible = settings$reproducible)
  found <- timed(say, start = start, sprintf(
    "Neighbour search: %d points, k = %d, %s, %s", nrow(searching), settings$k,
    plan$backend$label, workers_label(settings$workers)),
    search_self(plan, searching, progress_reporter(say)))
  found$plan <- plan
  found
}

# The graph step of jaccard.R, and the points it leaves without an edge.
graph_step <- function(neighbours, recall, prune, forms, names, say, call = NULL) {
  graph <- jaccard_step(neighbours, prune, forms, names, say, call)
  if (graph$isolated > 0) {
    say("  %d point%s no edge%s, each a cluster of its own", graph$isolated,
        if (graph$isolated == 1) " has" else "s have",
        if (prune > 0) sprintf(" after pruning at %g", prune) else "")
  }
  collect_garbage(length(neighbours))
  c(list(neighbours = neighbours, recall = recall), graph)
}
