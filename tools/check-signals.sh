#!/usr/bin/env bash
# Checks what only a real process shows, against the installed package:
#   1. Ctrl-C (SIGINT) is answered within INTERRUPT_LIMIT seconds (default
#      10), and the session can go on, during a long exact search, during
#      one whose cheap rows come first and costly ones after, during a
#      long HNSW build on one thread, and during HNSW queries on two, the
#      search's own and the sketch's placing;
#   2. a search worker killed with SIGKILL, or stopped with SIGSTOP, ends the
#      call with the package's search error, not a partial result, and
#      leaves no process behind;
#   3. Ctrl-C to the whole process group during a placing on SnowParam
#      workers ends the call and the workers;
#   4. under an address-space limit (`ulimit -v`) too small for the search
#      of wide data on one thread, the call is refused before the search
#      with the package's memory error, naming the limit.
# Usage: bash tools/check-signals.sh. Exits non-zero on the first failure.
set -euo pipefail

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do pkill -9 -P "$pid" 2>/dev/null || true; kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
limit=${INTERRUPT_LIMIT:-10}

# Waits up to $2 seconds for the pattern $1 in the file $3.
wait_for() {
  local deadline=$(( $(date +%s) + $2 ))
  until grep -q "$1" "$3"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# interrupt NAME WAIT R-CODE [PATTERN]: runs R-CODE (which must call
# cluster_points() verbosely and store its value in `result`), sends SIGINT
# WAIT seconds after the step named in the code's first message starts (or
# after its output first matches PATTERN), and checks the answer and the
# session.
interrupt() {
  local name=$1 wait=$2 code=$3 pattern=${4:-} log="$work/$1.log"
  echo "== an interrupt during $name"
  cat >"$work/$name.R" <<R
library(quorlin)
set.seed(1)
result <- tryCatch({ $code }, interrupt = function(e) "interrupted")
cat("result:", if (is.character(result)) result else class(result), "\n")
fit <- cluster_points(cells[, c("x", "y")], k = 10, verbose = FALSE)
cat("usable:", length(fit\$membership), "\n")
R
  Rscript "$work/$name.R" >"$log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for "Neighbour search" 120 "$log" || { cat "$log"; echo "FAILED: the search did not start"; exit 1; }
  if [ -n "$pattern" ]; then
    wait_for "$pattern" 300 "$log" || { cat "$log"; echo "FAILED: no \"$pattern\" in the output"; exit 1; }
  fi
  sleep "$wait"
  grep -q "^result:" "$log" && { cat "$log"; echo "FAILED: the search ended before the interrupt"; exit 1; }
  local sent
  sent=$(date +%s.%N)
  kill -INT "$pid"
  wait_for "^result:" "$limit" "$log" || { cat "$log"; echo "FAILED: no answer to the interrupt within $limit s"; exit 1; }
  local answered
  answered=$(date +%s.%N)
  wait_for "^usable: 300" 60 "$log" || { cat "$log"; echo "FAILED: the session was not usable after the interrupt"; exit 1; }
  grep -q "^result: interrupted" "$log" || { cat "$log"; echo "FAILED: the search was not interrupted"; exit 1; }
  wait "$pid"
  sleep 1
  if pgrep -f "$work/$name.R" >/dev/null; then echo "FAILED: a worker was left behind"; exit 1; fi
  awk -v a="$answered" -v s="$sent" 'BEGIN { printf "answered in %.1f s\n", a - s }'
}

interrupt exact 3 'x <- matrix(rnorm(2e5 * 30), ncol = 30)
  cluster_points(x, k = 30, search = "exact", threads = 1)'
# Rows on a line are cheap for the kd-tree, rows in 30 dimensions costly.
interrupt cheap-first 8 'x <- rbind(cbind(seq_len(1e5), matrix(0, 1e5, 29)), matrix(rnorm(1e5 * 30), ncol = 30))
  cluster_points(x, k = 30, search = "exact", threads = 2)'
interrupt hnsw-build 5 'x <- matrix(rnorm(4e5 * 30), ncol = 30)
  cluster_points(x, k = 30, search = "approximate", threads = 1)'
# Queries on 2 threads run in worker processes.
interrupt hnsw-queries 1 'x <- matrix(rnorm(3e5 * 30), ncol = 30)
  cluster_points(x, k = 30, search = "approximate", threads = 2)' "searched"

# The sketch's placing queries on 2 threads, in worker processes too.
interrupt placing 1 'x <- matrix(rnorm(2e6 * 20), ncol = 20)
  cluster_points(x, k = 30, sketch = 2e4, search = "approximate", threads = 2)' "Placing"

# worker NAME SIGNAL MESSAGE: sends SIGNAL to a worker of a running exact
# search on 2 threads and checks the error and that nothing is left. A
# worker signalled just after it sent its answer lets the call end well,
# which is right but shows nothing: then the run is made again, up to three
# times, so that the verdict does not hang on the moment the signal lands.
worker() {
  local name=$1 signal=$2 message=$3 log="$work/$1.log"
  echo "== a search worker sent $signal"
  cat >"$work/$name.R" <<'R'
library(quorlin)
set.seed(1)
x <- rbind(matrix(rnorm(2e4 * 30), ncol = 30), matrix(rnorm(2e4 * 30, mean = 10), ncol = 30))
result <- tryCatch(cluster_points(x, k = 30, search = "exact", threads = 2),
                   error = function(e) e)
cat("class:", class(result), "\n")
cat("message:", if (inherits(result, "condition")) conditionMessage(result) else "none", "\n")
R
  local attempt
  for attempt in 1 2 3; do
    Rscript "$work/$name.R" >"$log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    wait_for "Neighbour search" 120 "$log" || { cat "$log"; echo "FAILED: the search did not start"; exit 1; }
    # Early rounds are short; signal a worker of one that runs a while.
    sleep 2
    local hit="" deadline=$(( $(date +%s) + 60 )) child
    while [ -z "$hit" ] && [ "$(date +%s)" -lt "$deadline" ]; do
      child=$(pgrep -P "$pid" | tail -n 1 || true)
      if [ -n "$child" ] && kill "-$signal" "$child" 2>/dev/null; then hit=$child; fi
      sleep 0.05
    done
    [ -n "$hit" ] || { cat "$log"; echo "FAILED: found no worker to signal"; exit 1; }
    wait_for "^message:" 120 "$log" || { cat "$log"; echo "FAILED: the call did not end"; exit 1; }
    wait "$pid" || true
    grep -q "^class: quorlin_clusters" "$log" || break
    pkill -KILL -f "$work/$name.R" 2>/dev/null || true
    echo "the signal reached a worker after its answer (run $attempt): again"
  done
  cat "$log"
  grep -q "^class: quorlin_error_search quorlin_error error condition" "$log" || { echo "FAILED: no search error"; exit 1; }
  grep -q "$message" "$log" || { echo "FAILED: the error does not say why"; exit 1; }
  # Forked workers carry the script's name; none may outlive the call.
  sleep 1
  if pgrep -f "$work/$name.R" >/dev/null; then echo "FAILED: a worker was left behind"; exit 1; fi
}

# Ctrl-C at a terminal reaches the whole process group, the workers of a
# SnowParam included: the call must end, and its workers with it.
if Rscript -e 'quit(status = !requireNamespace("BiocParallel", quietly = TRUE))'; then
  echo "== Ctrl-C to the process group during the placing on SnowParam workers"
  cat >"$work/snow.R" <<'R'
library(quorlin)
set.seed(1)
x <- matrix(rnorm(1.5e6 * 10), ncol = 10)
result <- tryCatch(cluster_points(x, k = 30, sketch = 5000, search = "approximate",
                                  BPPARAM = BiocParallel::SnowParam(2)),
                   interrupt = function(e) "interrupted")
cat("result:", if (is.character(result)) result else class(result), "\n")
R
  # Started on its own, setsid makes the script's process its group's leader.
  setsid Rscript "$work/snow.R" >"$work/snow.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "placed" 300 "$work/snow.log" || { cat "$work/snow.log"; echo "FAILED: the placing did not start"; exit 1; }
  sent=$(date +%s.%N)
  kill -INT -- "-$pid"
  wait_for "^result:" "$limit" "$work/snow.log" || { cat "$work/snow.log"; echo "FAILED: no answer to the interrupt within $limit s"; exit 1; }
  answered=$(date +%s.%N)
  grep -q "^result: interrupted" "$work/snow.log" || { cat "$work/snow.log"; echo "FAILED: the placing was not interrupted"; exit 1; }
  sleep 2
  if pgrep -g "$pid" >/dev/null; then ps -o pid,cmd -g "$pid"; echo "FAILED: a SnowParam worker was left behind"; exit 1; fi
  awk -v a="$answered" -v s="$sent" 'BEGIN { printf "answered in %.1f s\n", a - s }'
fi

worker killed KILL "ended without a result; it was killed"
worker stopped STOP "was stopped (by a signal such as SIGSTOP) and was ended"
echo "== a call beyond the address-space limit"
cat >"$work/limited.R" <<'R'
library(quorlin)
set.seed(1)
x <- matrix(rnorm(2e4 * 2000), 2e4)
result <- tryCatch(cluster_points(x, k = 30, search = "approximate", threads = 1, verbose = FALSE),
                   error = function(e) e)
cat("class:", class(result), "\n")
cat("message:", conditionMessage(result), "\n")
R
( ulimit -v 1600000; Rscript "$work/limited.R" ) >"$work/limited.log" 2>&1 || true
cat "$work/limited.log"
grep -q "^class: quorlin_error_memory quorlin_error error condition" "$work/limited.log" || { echo "FAILED: no memory error"; exit 1; }
grep -q "the address-space limit (.ulimit -v.) leaves" "$work/limited.log" || { echo "FAILED: the error does not name the limit"; exit 1; }
echo "signal checks passed"
