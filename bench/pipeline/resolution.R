# The resolution scale against Seurat's: the same data clustered by
# Seurat (FindNeighbors() with its defaults, k.param = 20, then
# FindClusters(), Louvain) and by this package (k = 20, Leiden), at the
# same resolutions; the number of clusters and the adjusted Rand with the
# known groups (for pbmc_small, with Seurat's own clusters at 0.8), and the
# resolution here that gives Seurat's number of clusters. Also the graphs'
# non-zeros on pbmc_small. One line a data set and resolution:
#   Rscript bench/pipeline/resolution.R > bench/pipeline/resolution.csv
suppressPackageStartupMessages({
  library(quorlin)
  library(Seurat)
})
source("bench/data.R")
resolutions <- c(0.5, 0.8, 1, 2)
pbmc <- SeuratObject::pbmc_small
pbmc_pcs <- SeuratObject::Embeddings(pbmc, "pca")[, 1:10]
pbmc_truth <- as.integer(Seurat::FindClusters(Seurat::FindNeighbors(pbmc, dims = 1:10,
                                                                    verbose = FALSE),
                                              resolution = 0.8, verbose = FALSE)$seurat_clusters)
counts <- counts_pcs(3e4)
mix <- mixture(3e4, dims = 10)
sets <- list(pbmc_small = list(x = pbmc_pcs, label = pbmc_truth),
             counts = list(x = counts$x[, 1:20], label = counts$label),
             mixture = list(x = mix$x, label = mix$label))
cat("data,n,resolution,seurat_clusters,seurat_ari,quorlin_clusters,quorlin_ari,quorlin_resolution_for_seurat_count,seurat_nonzeros,quorlin_nonzeros\n")
for (name in names(sets)) {
  d <- sets[[name]]
  rownames(d$x) <- paste0("c", seq_len(nrow(d$x)))
  set.seed(1)
  graphs <- Seurat::FindNeighbors(d$x, k.param = 20, verbose = FALSE)
  set.seed(1)
  fit <- cluster_points(d$x, k = 20, verbose = FALSE)
  sweep_at <- c(seq(0.1, 1, by = 0.1), seq(1.25, 6, by = 0.25))
  sweep <- resolution_sweep(fit, sweep_at, seed = 1, verbose = FALSE)$summary
  for (r in resolutions) {
    seurat <- as.integer(Seurat::FindClusters(graphs$snn, resolution = r, verbose = FALSE,
                                              random.seed = 1)[[1]])
    ours <- recluster(fit, r, seed = 1)$membership
    count <- max(seurat)
    match <- sweep$resolution[which.min(abs(sweep$clusters - count))]
    cat(sprintf("%s,%d,%g,%d,%.3f,%d,%.3f,%g,%d,%d\n", name, nrow(d$x), r, count,
                adjusted_rand(seurat, d$label), max(ours), adjusted_rand(ours, d$label), match,
                Matrix::nnzero(graphs$snn), 2 * igraph::ecount(fit$graph)))
  }
}
