# A step's life: what it says when it starts and ends, the progress of a
# long one, and the garbage it leaves.

# A sprintf()-style message when `verbose`, nothing otherwise.
reporter <- function(verbose) {
  if (verbose) function(...) message(sprintf(...)) else function(...) NULL
}

# Runs one step: a message when it starts, and its time when it ends.
timed <- function(say, what, value, start = proc.time()[["elapsed"]]) {
  say("%s ...", what)
  force(start)
  force(value)
  say("  done in %.2f s", proc.time()[["elapsed"]] - start)
  value
}

# Reports a long step's progress, at most every few seconds.
progress_reporter <- function(say, every = 5,
                              clock = function() proc.time()[["elapsed"]]) {
  last <- clock()
  function(what) {
    now <- clock()
    if (now - last >= every) {
      say("  %s", what)
      last <<- now
    }
  }
}

# Collects the garbage of a large step now: R would keep it until its heap
# grew past a limit, and the next step's memory would come on top of it. A
# collection takes most of a second in a session full of packages, so small
# steps leave it to R.
collect_garbage <- function(cells, large = 2e6) {
  if (cells >= large) invisible(gc(verbose = FALSE))
}
