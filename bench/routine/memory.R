# Peak memory of one call beyond its input and output, each figure from a
# fresh process (bench/routine/peak.R). Run by bench.R, or alone:
#   Rscript bench/routine/memory.R
source(file.path("bench", "workloads.R"))
peak <- function(method, kind, n, storage) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path("bench", "routine", "peak.R"), method, kind,
                   format(n, scientific = FALSE), if (storage == "double") "double"),
                 stdout = TRUE)
  as.numeric(out[length(out)])
}
plan <- expand.grid(storage = c("integer", "double"), n = c(1e6, 1e7),
                    kind = c("ring", "uniform"), stringsAsFactors = FALSE)
plan <- rbind(plan, data.frame(storage = "double", n = 1e6, kind = "messy"))
memory <- do.call(rbind, lapply(seq_len(nrow(plan)), function(i) {
  p <- plan[i, ]
  data.frame(workload = p$kind, n = p$n, input = p$storage,
             package = peak("package", p$kind, p$n, p$storage),
             "0.1.0" = if (p$n <= 1e6) peak("0.1.0", p$kind, p$n, p$storage) else NA,
             check.names = FALSE)
}))
write.csv(memory, file.path("bench", "routine", "memory.csv"), row.names = FALSE)
cat("\nExtra peak memory of one call beyond input and output, bytes per input cell:\n")
print(format(memory, digits = 3), row.names = FALSE)
