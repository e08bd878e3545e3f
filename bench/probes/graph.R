# jaccard_graph() and jaccard_matrix() against the routine they wrap, and
# against the same functions of release 0.2.0, on the kNN workload at n = 1e6
# (m = 30, bench/workloads.R), in one process, turns taken A B A B.
# Rscript bench/probes/graph.R [n] [rounds]
source("bench/workloads.R")
suppressPackageStartupMessages(library(quorlin))
args <- commandArgs(TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
rounds <- if (length(args) > 1) as.integer(args[2]) else 2
nn <- workload("knn", n)

# Release 0.2.0's R code, from its commit, around today's routine.
old <- new.env(parent = asNamespace("quorlin"))
eval(parse(text = system("git show 7a7449b:R/graph.R", intern = TRUE)), envir = old)
old$check_neighbours <- function(neighbours) invisible()

calls <- list(
  routine = function() find_jaccard_coefficients(nn),
  jaccard_matrix = function() jaccard_matrix(nn),
  jaccard_graph = function() jaccard_graph(nn),
  `jaccard_matrix 0.2.0` = function() old$jaccard_matrix(nn),
  `jaccard_graph 0.2.0` = function() old$jaccard_graph(nn)
)
times <- matrix(NA, rounds, length(calls), dimnames = list(NULL, names(calls)))
invisible(calls$routine())
for (r in seq_len(rounds)) {
  for (f in names(calls)) {
    invisible(gc())
    times[r, f] <- system.time(x <- calls[[f]]())[["elapsed"]]
    rm(x)
  }
}
# The same graph as 0.2.0's, pair for pair.
g <- jaccard_graph(nn)
g0 <- old$jaccard_graph(nn)
stopifnot(identical(igraph::as_edgelist(g), igraph::as_edgelist(g0)),
          identical(igraph::E(g)$weight, igraph::E(g0)$weight))
med <- apply(times, 2, median)
cat(sprintf("n = %g, m = %d, igraph %s, medians of %d rounds\n", n, ncol(nn),
            format(packageVersion("igraph")), rounds))
cat(sprintf("%-22s %7.2f s  %5.2f x the routine\n", names(med), med, med / med[["routine"]]), sep = "")
