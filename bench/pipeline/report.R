# The table of bench/README.md and the figure bench/pipeline/pipeline.png, from
# bench/pipeline/results.csv. Rscript bench/pipeline/report.R [CSV]
# With another CSV (such as results-0.3.0.csv) it prints that one's table
# and leaves the figure alone.
args <- commandArgs(TRUE)
csv <- if (length(args)) args[1] else file.path("bench", "pipeline", "results.csv")
r <- read.csv(csv)
r <- r[order(r$data, r$n, r$pipeline, r$threads), ]
f <- function(x, digits = 1) ifelse(is.na(x), "", formatC(x, format = "f", digits = digits))
cat("| data | n | pipeline | threads | search | search s | weights s | graph s | clustering s | total s | clusters | ARI | best ARI (resolution) | recall | peak RSS MB |\n")
cat("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(r))) {
  x <- r[i, ]
  cat(sprintf("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
              x$data, format(x$n, scientific = FALSE), x$pipeline, x$threads, x$search, f(x$search_s), f(x$weights_s, 2),
              f(x$graph_s, 2), f(x$cluster_s), f(x$total_s), ifelse(is.na(x$clusters), "", x$clusters),
              f(x$ari, 3), ifelse(is.na(x$best_ari), "", sprintf("%.3f (%g)", x$best_ari, x$best_resolution)),
              f(x$recall, 3), f(x$peak_mb, 0)))
}

if (length(args)) quit(save = "no")
mix <- r[r$data == "mixture" & !is.na(r$total_s), ]
mix$label <- sprintf("%s, %d thread%s", mix$pipeline, mix$threads, ifelse(mix$threads == 1, "", "s"))
mix <- mix[order(mix$label, mix$n), ]
labels <- unique(mix$label)
grDevices::png(file.path("bench", "pipeline", "pipeline.png"), width = 800, height = 560, res = 110)
colours <- grDevices::hcl((seq_along(labels) * 137.508) %% 360, c = 70, l = 50)
graphics::plot(range(mix$n), range(mix$total_s), log = "xy", type = "n",
               xlab = "points (30-dimensional mixture)", ylab = "total time, s",
               main = "Points to clusters: total time")
for (l in seq_along(labels)) {
  p <- mix[mix$label == labels[l], ]
  p <- p[order(p$n), ]
  graphics::lines(p$n, p$total_s, type = "b", pch = 19, col = colours[l])
}
graphics::legend("topleft", legend = labels, col = colours, pch = 19, lty = 1, cex = 0.75, bty = "n")
invisible(grDevices::dev.off())
