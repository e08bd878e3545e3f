# The mixture of bench/data.R written to an HDF5 file (bench/cache/), for
# the runs on points on disk; its labels beside it. Uncompressed, in
# chunks of whole rows.
#   Rscript bench/pipeline/disk-data.R N
suppressPackageStartupMessages(library(HDF5Array))
n <- as.numeric(commandArgs(TRUE)[1])
source("bench/data.R")
file <- sprintf("bench/cache/mixture-%g.h5", n)
if (!file.exists(file)) {
  d <- mixture(n)
  writeHDF5Array(d$x, file, name = "x", chunkdim = c(min(n, 65536), 30), level = 0)
  saveRDS(d$label, sub("\\.h5$", "-label.rds", file))
}
cat(file, "\n")
