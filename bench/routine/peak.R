# Peak memory of one call beyond its input and output, in a fresh process:
#   Rscript bench/routine/peak.R METHOD KIND N [double]
# prints the extra bytes per input cell. With "double" the input is stored
# as doubles first. Linux only (/proc/self).
args <- commandArgs(trailingOnly = TRUE)
if (args[1] == "0.1.0") .libPaths(c(file.path("bench", "cache", "lib-0.1.0"), .libPaths()))
source(file.path("bench", "workloads.R"))
source(file.path("bench", "routine", "methods.R"))
x <- workload(args[2], as.numeric(args[3]), 30)
if (identical(args[4], "double")) storage.mode(x) <- "double"
f <- methods[[args[1]]]
invisible(f(ring_neighbours(100, 30)))  # loads the package
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  1024 * as.numeric(gsub("\\D", "", line))
}
invisible(gc())
writeLines("5", "/proc/self/clear_refs")  # resets VmHWM to the current RSS
base <- status("VmRSS")
out <- f(x)
peak <- status("VmHWM")
cat((peak - base - as.numeric(object.size(out))) / length(x), "\n")
