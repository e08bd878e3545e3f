# Builds data/cells.rda and data/cells_knn.rda. Run from the package root:
#   Rscript data-raw/cells.R
set.seed(20261220)
centres <- rbind(a = c(0, 0), b = c(4, 0), c = c(2, 3.5))
group <- factor(rep(rownames(centres), each = 100))
xy <- centres[as.integer(group), ] + matrix(rnorm(600, sd = 0.9), ncol = 2)
cells <- data.frame(x = round(xy[, 1], 4), y = round(xy[, 2], 4), group = group)

# Exact kNN by brute force, so building the data needs nothing beyond R; ties
# break by row number, self first.
d <- as.matrix(dist(cells[, c("x", "y")]))
cells_knn <- t(apply(d, 1, function(row) order(row, seq_along(row))[1:10]))
storage.mode(cells_knn) <- "integer"
dimnames(cells_knn) <- NULL
stopifnot(all(cells_knn[, 1] == seq_len(nrow(cells))))

save(cells, file = "data/cells.rda", compress = "xz")
save(cells_knn, file = "data/cells_knn.rda", compress = "xz")
