# The forward stage that every entry point shares, whatever the kind of
# data: the size guards, the graph (of all points, or of a sketch of them
# with each point's nearest sketch points), the clusters at every
# resolution, carried to all points. Entry methods read the points for
# their type, call cluster_input(), and write back for their type.

# `input` is what as_input() made; `passed` names the arguments the user
# gave. Returns the graph and one clustering a resolution.
cluster_input <- function(input, settings, resolution = settings$resolution, seed = NULL,
                          forms = "igraph", passed = NULL, call = NULL) {
  say <- reporter(settings$verbose)
  given <- !is.null(input$neighbours)
  if (given) warn_unused(passed, input$neighbours, call)
  n <- nrow(if (given) input$neighbours else input$points)
  k <- if (given) ncol(input$neighbours) else settings$k
  size <- check_sketch(settings$sketch, input, n, k, call)
  if (!given) check_edges(n, k, size, call)
  check_installed("igraph", "to cluster the graph", call)
  disk <- on_disk(input$points)
  check_memory(n, k, size, say, call = call, dims = if (!given) ncol(input$points) else 0,
               threads = settings$workers$threads, search = settings$search,
               on_disk = disk,
               in_file = !is.null(size) && nearest_in_file(input$points, settings$nearest_file,
                                                           call))
  with_pool(settings$workers$pool, say = say, {
    graph <- if (is.null(size)) {
      input$points <- read_all(input$points, say)
      full_graph(input, settings, forms, say, call)
    } else {
      sketch_graph(input$points, settings, size, say, call)
    }
    found <- carry_found(sweep_graph(graph$igraph, settings$method, resolution, seed, say,
                                     settings$group_singletons, settings$workers, call),
                         graph$sketch, say)
    list(graph = graph, found = found)
  })
}

# The edge table holds one row a cell of the neighbour matrix of the graph
# that is built: that of all points, or of the sketch's.
check_edges <- function(n, k, sketch = NULL, call = NULL) {
  cells <- as.double(if (is.null(sketch)) n else sketch) * k
  if (cells <= .Machine$integer.max) return(invisible())
  if (is.null(sketch)) {
    abort(sprintf(paste(
      "%d points with `k` = %d neighbours each make %.0f edges, more than the",
      "%d a graph here can hold. Use a smaller `k`, or cluster a sample of",
      "the points."), n, k, cells, .Machine$integer.max), call = call)
  }
  abort(sprintf(paste(
    "A sketch of %d points with `k` = %d neighbours each makes %.0f edges, more",
    "than the %d a graph here can hold. Use a smaller `k` or a smaller `sketch`."),
    sketch, k, cells, .Machine$integer.max), call = call)
}

warn_unused <- function(passed, neighbours, call = NULL) {
  unused <- intersect(c("k", "search", "threads", "recall"), passed)
  if (!length(unused)) return(invisible())
  warn(sprintf(
    "%s %s not used when `neighbours` is given: the neighbour matrix has %d columns.",
    paste0("`", unused, "`", collapse = ", "),
    if (length(unused) == 1) "is" else "are", ncol(neighbours)),
    "quorlin_warning_ignored", call)
}
