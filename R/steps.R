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

# Reports a long step's progress, at most every few seconds. A report of
# "... D of N points" gets the share done and, from the pace since that
# part of the step first reported, the time left.
progress_reporter <- function(say, every = 5,
                              clock = function() proc.time()[["elapsed"]]) {
  last <- clock()
  first <- list()
  function(what) {
    now <- clock()
    counts <- progress_counts(what)
    if (length(counts) == 4) {
      part <- counts[2]
      done <- as.numeric(counts[3])
      total <- as.numeric(counts[4])
      if (is.null(first[[part]])) first[[part]] <<- c(now, done)
    }
    if (now - last < every) return(invisible())
    last <<- now
    if (length(counts) != 4 || total <= 0) return(say("  %s", what))
    start <- first[[part]]
    pace <- if (done > start[2]) (now - start[1]) / (done - start[2]) else NA
    left <- ""
    if (!is.na(pace)) left <- sprintf(", about %s left", duration_text(pace * (total - done)))
    say("  %s %s of %s points (%.0f %%%s)", part, count_text(done), count_text(total),
        100 * done / total, left)
  }
}

duration_text <- function(seconds) {
  if (seconds < 90) return(sprintf("%.0f s", seconds))
  if (seconds < 5400) return(sprintf("%.0f min", seconds / 60))
  sprintf("%.1f h", seconds / 3600)
}

# The parts of a report "WHAT D of N points": the whole, WHAT, D and N;
# nothing where it is not one.
progress_counts <- function(what) {
  regmatches(what, regexec("^(.*) ([0-9]+) of ([0-9]+) points$", what))[[1]]
}

# Collects the garbage of a large step now: R would keep it until its heap
# grew past a limit, and the next step's memory would come on top of it. A
# collection takes most of a second in a session full of packages, so small
# steps leave it to R.
collect_garbage <- function(cells, large = 2e6) {
  if (cells >= large) invisible(gc(verbose = FALSE))
}

# The garbage of a loop's block, made since the last collection and no
# longer referenced: a young collection frees it, in a thousandth of the
# time of a full one.
collect_young <- function() invisible(gc(verbose = FALSE, full = FALSE))
