# exact_knn()'s product of queries and a block of rows, with the norms as
# one more column, two ways on R's BLAS: tcrossprod() of the block, and %*%
# of the block transposed (as exact_knn() does); then exact_knn() itself
# for 125 queries against 1e6 x 30, and the same with tcrossprod().
#   Rscript bench/probes/brute-force.R
# Writes bench/probes/brute-force.txt.
source("bench/data.R")
q <- asNamespace("quorlin")
x <- mixture(1e6)$x
queries <- x[q$evenly(nrow(x), 125), ]
lifted <- cbind(-2 * queries, 1)
block <- x[seq_len(2e4), ]
lifted_block <- cbind(block, rowSums(block^2))
each <- function(expr) {
  expr <- substitute(expr)
  system.time(for (i in 1:20) eval(expr))[["elapsed"]] / 20
}
with_tcrossprod <- q$exact_knn
body(with_tcrossprod) <- parse(text = sub("lifted %*% t(cbind(x, rowSums(x^2)))",
                                          "tcrossprod(lifted, cbind(x, rowSums(x^2)))",
                                          paste(deparse(body(q$exact_knn)), collapse = "\n"),
                                          fixed = TRUE))[[1]]
stopifnot(!identical(body(with_tcrossprod), body(q$exact_knn)))
out <- character()
for (round in 1:2) {
  a <- each(tcrossprod(lifted, lifted_block))
  b <- each(lifted %*% t(lifted_block))
  c1 <- system.time(one <- with_tcrossprod(x, queries, 30))[["elapsed"]]
  c2 <- system.time(two <- q$exact_knn(x, queries, 30))[["elapsed"]]
  out <- c(out, sprintf("round %d: a block of 2e4 rows, tcrossprod() %.3f s, %%*%% of the transposed %.3f s (%.2f); 125 queries against 1e6, %.2f s against %.2f s (%.2f), same answers %s",
                        round, a, b, b / a, c1, c2, c2 / c1, identical(one, two)))
}
writeLines(out, file.path("bench", "probes", "brute-force.txt"))
writeLines(out)
