# The queries that miss their own point even at ef 2048, which the search
# then answers by brute force (refind_lost()): how many of them no answer
# lists, and how good their ef-2048 answers would be with the point put
# first, or merged with the other such points (nearest first), against
# brute force. Run on 12 threads unless told.
#   Rscript bench/probes/unlinked.R [data] [n] [threads]
# Appends to bench/probes/unlinked.txt.
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
q <- asNamespace("quorlin")
args <- commandArgs(TRUE)
name <- if (length(args)) args[1] else "mixture"
n <- if (length(args) > 1) as.numeric(args[2]) else 1e6
threads <- if (length(args) > 2) as.integer(args[3]) else 12L
k <- 30
points <- as_searched(bench_data(name, n)$x)
index <- q$hnsw_index(points, threads)
tuned <- q$tune_ef(index, points, k, 0.95, threads)
index$setEf(tuned$ef)
nn <- index$getAllNNs(points, k)
lost <- which(rowSums(nn == seq_len(n)) == 0)
index$setEf(q$ef_limit)
nn[lost, ] <- index$getAllNNs(points[lost, , drop = FALSE], k)
still <- lost[rowSums(nn[lost, , drop = FALSE] == lost) == 0]
unlisted <- still[tabulate(nn, n)[still] == 0]
seconds <- system.time(exact <- q$in_workers(seq_along(still), function(r) {
  q$exact_knn(points, points[still[r], , drop = FALSE], k)
}, threads, "approximate"))[["elapsed"]]
share <- function(found) q$point_recall(found, exact)
plain <- share(cbind(still, nn[still, -k, drop = FALSE]))
# Each unlisted point's ef-2048 answer and its nearest among the unlisted.
merged <- cbind(still, nn[still, -k, drop = FALSE])
among <- unlisted[q$exact_knn(points[unlisted, , drop = FALSE], points[unlisted, , drop = FALSE],
                              min(k, length(unlisted)))]
candidates <- cbind(matrix(among, length(unlisted)), nn[unlisted, , drop = FALSE])
distance <- vapply(seq_len(ncol(candidates)), function(j) {
  rowSums((points[unlisted, , drop = FALSE] - points[candidates[, j], , drop = FALSE])^2)
}, numeric(length(unlisted)))
query <- rep(seq_along(unlisted), ncol(candidates))
o <- order(query, distance, candidates, method = "radix")
once <- !duplicated(cbind(query[o], candidates[o]))
query <- query[o][once]
merged[match(unlisted, still), ] <- matrix(candidates[o][once][sequence(tabulate(query)) <= k],
                                           length(unlisted), byrow = TRUE)
merged <- share(merged)
out <- c(sprintf("%s, %g points, %d threads: ef %d; %d missed their point, %d still at ef %d, %d of them listed by no answer",
                 name, n, threads, tuned$ef, length(lost), length(still), q$ef_limit, length(unlisted)),
         sprintf("  brute force of the %d: %.2f s", length(still), seconds),
         sprintf("  share of their exact neighbours in the ef-%d answer, the point first: %.4f (least %.3f); the unlisted merged with each other: %.4f (least %.3f)",
                 q$ef_limit, mean(plain), min(plain), mean(merged[still %in% unlisted]),
                 min(merged[still %in% unlisted])))
cat(out, sep = "\n", file = file.path("bench", "probes", "unlinked.txt"), append = TRUE)
writeLines(out)
