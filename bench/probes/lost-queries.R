# How many HNSW queries miss their own point at 1e6 x 30 (4 threads, ef
# 160), what searching them again costs at broader ef, how many stay lost
# (the search then finds those by brute force, refind_lost()), and how good
# the missed rows' answers were. Queries 1e5 evenly spaced points of an
# index built as the search builds it.
#   Rscript bench/probes/lost-queries.R
# Writes bench/probes/lost-queries.txt.
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
q <- asNamespace("quorlin")
n <- 1e6
points <- as_searched(mixture(n)$x)
k <- 30
threads <- 4L
index <- q$hnsw_index(points, threads)
index$setEf(160)
rows <- q$evenly(n, 1e5)
nn <- index$getAllNNs(points[rows, ], k)
lost <- rows[rowSums(nn == rows) == 0]
out <- sprintf("missed their own point at ef 160: %d of %d", length(lost), length(rows))
for (ef in c(320, 640, 2048)) {
  index$setEf(ef)
  seconds <- system.time(again <- index$getAllNNs(points[lost, , drop = FALSE], k))[["elapsed"]]
  out <- c(out, sprintf("searched again at ef %4d: %.2f s, still missed %d", ef, seconds,
                        sum(rowSums(again == lost) == 0)))
}
seconds <- system.time(exact <- q$in_workers(seq_along(lost), function(r) {
  q$exact_knn(points, points[lost[r], , drop = FALSE], k)
}, threads, "approximate"))[["elapsed"]]
got <- nn[match(lost, rows), , drop = FALSE]
out <- c(out, sprintf("brute force of all %d: %.2f s", length(lost), seconds),
         sprintf("their answers at ef 160 held %.3f of their other %d exact neighbours",
                 mean(q$point_recall(got, exact[, -1, drop = FALSE])) * k / (k - 1), k - 1))
writeLines(out, file.path("bench", "probes", "lost-queries.txt"))
writeLines(out)
