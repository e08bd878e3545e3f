# The same clustering of the same points, in memory and on disk (an HDF5
# file read through HDF5Array), each in a fresh process: seconds, the peak
# (MB, VmHWM, the data included where it is in memory, "start MB" the size
# when the call began), and whether the clusters are identical.
#   Rscript bench/pipeline/disk.R [N] [SKETCH] [THREADS] > bench/pipeline/disk.csv
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) args[1] else "2e6"
sketch <- if (length(args) >= 2) args[2] else "5e4"
threads <- if (length(args) >= 3) args[3] else "4"
system2("Rscript", c("bench/pipeline/disk-data.R", n), stdout = FALSE)
cat("release,n,sketch,points,threads,seconds,start MB,peak MB,ARI,clusters\n")
out <- c(memory = tempfile(fileext = ".rds"), disk = tempfile(fileext = ".rds"))
for (where in names(out)) {
  line <- system2("Rscript", c("bench/pipeline/disk-one.R", n, sketch, where, threads,
                               out[[where]]),
                  stdout = TRUE, stderr = sprintf("bench/pipeline/sketch-log/disk-%s-%s.log",
                                                   where, n))
  cat(line, sep = "\n")
}
cat(sprintf("# identical clusters: %s\n",
            identical(readRDS(out[["memory"]]), readRDS(out[["disk"]]))))
