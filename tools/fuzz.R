# Differential fuzzing of find_jaccard_coefficients() against the plain-R
# reference of the test suite, for a given number of seconds:
#   Rscript tools/fuzz.R [SECONDS]    (from the package root; default 60)
# Each case draws a shape (ring, groups, star, uniform, rows listing
# themselves), repeats, values that are not whole, special and invalid
# values, and a storage type, from its own seed. Prints the seed of every
# mismatch and exits 1 if there was one.
library(quorlin)
source(file.path("tests", "testthat", "helper-quorlin.R"))
args <- commandArgs(trailingOnly = TRUE)
seconds <- if (length(args) > 0) as.numeric(args[1]) else 60

draw_case <- function() {
  n <- sample(c(1:12, 20, 64, 65, 100, 200), 1)
  m <- sample(c(1:8, 16, 31, 33), 1)
  x <- switch(sample(c("ring", "groups", "star", "uniform", "themselves"), 1),
    ring = ring_neighbours(n, m),
    groups = group_neighbours(n, m, sample(1:4, 1)),
    star = cbind(1, matrix(sample.int(n, n * (m - 1), TRUE), n, m - 1)),
    uniform = matrix(sample.int(n, n * m, TRUE), n, m),
    themselves = matrix(seq_len(n), n, m)
  )
  x <- matrix(as.double(x), n, m)
  if (runif(1) < 0.5) x <- with_repeats(x, runif(1))
  if (runif(1) < 0.3) {
    part <- runif(length(x)) < runif(1)
    x[part] <- x[part] - sample(c(0.5, 0.25, 2^-40, 1 - 2^-52), sum(part), TRUE)
  }
  if (runif(1) < 0.3) {
    special <- c(NA, NaN, Inf, -Inf, 0, -0, n + 1, n + 0.5, -1, 1e300, -1e300,
                 2^31, 2^31 - 1, -2^31, 1e-300, 2^-53)
    bad <- sample.int(length(x), sample(1:3, 1), TRUE)
    x[bad] <- sample(special, length(bad), TRUE)
  }
  if (all(x == round(x), na.rm = TRUE) && all(abs(x) < 2^31 - 1, na.rm = TRUE) &&
      runif(1) < 0.5) {
    storage.mode(x) <- "integer"
  } else if (all(x %in% c(0, 1)) && runif(1) < 0.5) {
    storage.mode(x) <- "logical"
  }
  x
}

outcome <- function(x) {
  tryCatch(find_jaccard_coefficients(x), error = function(e) conditionMessage(e))
}

start <- Sys.time()
cases <- 0
mismatches <- 0
while (difftime(Sys.time(), start, units = "secs") < seconds) {
  seed <- sample.int(.Machine$integer.max, 1)
  set.seed(seed)
  x <- draw_case()
  cases <- cases + 1
  if (!identical(outcome(x), reference_edges(x))) {
    mismatches <- mismatches + 1
    cat(sprintf("mismatch: seed %d (%s %d x %d)\n", seed, storage.mode(x), nrow(x), ncol(x)))
  }
  set.seed(NULL)
}
cat(sprintf("fuzz: %d cases in %.0f s, %d mismatches\n", cases, seconds, mismatches))
quit(status = if (mismatches > 0) 1 else 0)
