# Peak memory of one call beyond its input and output, each measured in a
# fresh process by bench/peak.R. Run by bench.R, or alone:
#   Rscript bench/memory.R
# The kNN and uniform inputs are integer matrices, which every call first
# converts to doubles (8 bytes a cell); the "double" columns store them as
# doubles beforehand and so show the computation's own memory.
source(file.path("bench", "workloads.R"))
peak <- function(method, kind, n, storage = "as is") {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path("bench", "peak.R"), method, kind,
                   format(n, scientific = FALSE), if (storage == "double") "double"),
                 stdout = TRUE)
  as.numeric(out[length(out)])
}
memory <- do.call(rbind, lapply(c("uniform", "knn", "messy"), function(kind) {
  data.frame(
    workload = kind,
    input = storage.mode(workload(kind, 1e4, 30)),
    package_4e5 = peak("package", kind, 4e5),
    package_4e5_double = peak("package", kind, 4e5, "double"),
    package_1e6_double = peak("package", kind, 1e6, "double"),
    literal_5e4 = peak("literal", kind, 5e4),
    sparse_5e4 = if (kind == "messy") NA else peak("sparse", kind, 5e4)
  )
}))
write.csv(memory, file.path("bench", "memory.csv"), row.names = FALSE)
cat("\nExtra peak memory of one call beyond input and output, bytes per input cell:\n")
print(format(memory, digits = 3), row.names = FALSE)
