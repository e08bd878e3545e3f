# Placing points on a sketch: the queries into the sketch's HNSW index in
# the data's order against locality order (its cost included), on the
# mixture of bench/data.R, 4 threads.
#   Rscript bench/probes/placing-order.R [n] [sketch]
# Writes bench/probes/placing-order.txt.
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args) > 0) as.numeric(args[1]) else 2e6
size <- if (length(args) > 1) as.numeric(args[2]) else 2e5
source("bench/data.R")
x <- bench_data("mixture20", n)$x
q <- asNamespace("quorlin")
set.seed(1)
rows <- q$sketch_rows(x, size)
out <- character()
time <- function(what, expr) {
  start <- proc.time()[["elapsed"]]
  value <- force(expr)
  line <- sprintf("%-40s %7.1f s", what, proc.time()[["elapsed"]] - start)
  message(line)
  out <<- c(out, line)
  value
}
plain <- time("data's order", q$nearest_sketch(x, rows, "approximate", 4, function(...) NULL,
                                              order = seq_len(n)))
local <- time("locality order (computed inside)",
              q$nearest_sketch(x, rows, "approximate", 4, function(...) NULL))
out <- c(sprintf("n %g, sketch %g, %s of the points have the same nearest sketch point",
                 n, size, format(mean(plain[, 1] == local[, 1]), digits = 4)), out)
writeLines(out, file.path("bench", "probes", "placing-order.txt"))
