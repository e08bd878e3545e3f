#!/usr/bin/env bash
# Checks what only a real process shows, against the installed package:
#   1. Ctrl-C (SIGINT) during a long exact search is answered within
#      INTERRUPT_LIMIT seconds (default 10), and the session can go on;
#   2. a search worker killed with SIGKILL ends the call with the package's
#      search error, not a partial result, and leaves no process behind.
# Usage: bash tools/check-signals.sh. Exits non-zero on the first failure.
set -euo pipefail

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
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

echo "== an interrupt during the exact search"
cat >"$work/interrupt.R" <<'R'
library(quorlin)
set.seed(1)
x <- matrix(rnorm(2e5 * 30), ncol = 30)
result <- tryCatch(cluster_points(x, k = 30, search = "exact", threads = 1),
                   interrupt = function(e) "interrupted")
cat("result:", if (is.character(result)) result else class(result), "\n")
fit <- cluster_points(cells[, c("x", "y")], k = 10, verbose = FALSE)
cat("usable:", length(fit$membership), "\n")
R
Rscript "$work/interrupt.R" >"$work/interrupt.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for "Neighbour search" 120 "$work/interrupt.log" || { cat "$work/interrupt.log"; echo "FAILED: the search did not start"; exit 1; }
sleep 3
sent=$(date +%s.%N)
kill -INT "$pid"
wait_for "^result:" "$limit" "$work/interrupt.log" || { cat "$work/interrupt.log"; echo "FAILED: no answer to the interrupt within $limit s"; exit 1; }
answered=$(date +%s.%N)
wait_for "^usable: 300" 60 "$work/interrupt.log" || { cat "$work/interrupt.log"; echo "FAILED: the session was not usable after the interrupt"; exit 1; }
grep -q "^result: interrupted" "$work/interrupt.log" || { cat "$work/interrupt.log"; echo "FAILED: the search was not interrupted"; exit 1; }
wait "$pid"
awk -v a="$answered" -v s="$sent" 'BEGIN { printf "answered in %.1f s\n", a - s }'

echo "== a killed search worker"
cat >"$work/worker.R" <<'R'
library(quorlin)
set.seed(1)
x <- rbind(matrix(rnorm(2e4 * 30), ncol = 30), matrix(rnorm(2e4 * 30, mean = 10), ncol = 30))
result <- tryCatch(cluster_points(x, k = 30, search = "exact", threads = 2),
                   error = function(e) e)
cat("class:", class(result), "\n")
cat("message:", conditionMessage(result), "\n")
R
Rscript "$work/worker.R" >"$work/worker.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for "Neighbour search" 120 "$work/worker.log" || { cat "$work/worker.log"; echo "FAILED: the search did not start"; exit 1; }
# Early rounds are short; kill a worker of one that runs a while.
sleep 2
killed=""
deadline=$(( $(date +%s) + 60 ))
while [ -z "$killed" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  child=$(pgrep -P "$pid" | tail -n 1 || true)
  if [ -n "$child" ] && kill -9 "$child" 2>/dev/null; then killed=$child; fi
  sleep 0.05
done
[ -n "$killed" ] || { cat "$work/worker.log"; echo "FAILED: found no worker to kill"; exit 1; }
wait_for "^message:" 120 "$work/worker.log" || { cat "$work/worker.log"; echo "FAILED: the call did not end"; exit 1; }
wait "$pid" || true
cat "$work/worker.log"
grep -q "^class: quorlin_error_search error condition" "$work/worker.log" || { echo "FAILED: no search error"; exit 1; }
grep -q "ended without a result; it was killed" "$work/worker.log" || { echo "FAILED: the error does not say why"; exit 1; }
# Forked workers carry the script's name; none may outlive the call.
sleep 1
if pgrep -f "$work/worker.R" >/dev/null; then echo "FAILED: a worker was left behind"; exit 1; fi
echo "signal checks passed"
