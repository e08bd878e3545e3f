# This package's graph against Seurat's shared-nearest-neighbour graph on
# the same exact neighbours (RANN, k = 20): non-zeros, weights on the pairs
# both graphs have, and the clusters at Seurat's prune.SNN = 1/15 and at
# prune 0, on pbmc_small (10 PCs) and on a 3e4-point mixture of 10 groups.
# Rscript bench/probes/seurat-graph.R
source("bench/data.R")
suppressPackageStartupMessages({library(quorlin); library(Seurat)})
compare <- function(name, x, label, k = 20, resolution) {
  nn <- RANN::nn2(x, k = k)$nn.idx
  rownames(x) <- rownames(nn) <- paste0("c", seq_len(nrow(x)))
  seurat <- Seurat::FindNeighbors(x, k.param = k, nn.method = "rann", prune.SNN = 1 / 15,
                                  verbose = FALSE)$snn
  ours <- jaccard_matrix(nn, prune = 1 / 15)
  a <- Matrix::summary(methods::as(seurat, "dgCMatrix"))
  b <- Matrix::summary(ours)
  a <- a[a$i != a$j, ]
  shared <- merge(a, b, by = c("i", "j"))
  cat(sprintf(paste("%s: non-zeros off the diagonal Seurat %d, quorlin %d, shared %d;",
                    "largest weight difference on shared pairs %g\n"),
              name, nrow(a), nrow(b), nrow(shared), max(abs(shared$x.x - shared$x.y))))
  set.seed(1)
  s <- Seurat::FindClusters(seurat, resolution = resolution, verbose = FALSE)[[1]]
  reference <- if (is.null(label)) s else label
  for (prune in c(1 / 15, 0)) {
    set.seed(1)
    fit <- cluster_points(NULL, neighbours = nn, prune = prune, resolution = resolution,
                          verbose = FALSE)
    cat(sprintf("  prune %.4f: %d clusters (smallest %d, isolated %d), ARI with %s %.4f; Seurat %d clusters%s\n",
                prune, max(fit$membership), min(tabulate(fit$membership)), fit$isolated,
                if (is.null(label)) "Seurat" else "truth", adjusted_rand(fit$membership, reference),
                length(unique(s)),
                if (is.null(label)) "" else sprintf(", ARI with truth %.4f", adjusted_rand(s, label))))
  }
}
compare("pbmc_small", Seurat::Embeddings(SeuratObject::pbmc_small, "pca")[, 1:10], NULL,
        resolution = 1)
d <- mixture(3e4, groups = 10)
compare("mixture 3e4, 10 groups", d$x, d$label, resolution = 0.8)
