# A default sweep of four resolutions after a 4-thread fit of the bench
# mixture at 1e5 x 30, with and without stability: seconds and the R
# process's peak (VmHWM, reset before each step), the fit's beside them.
# Forked workers' peaks are their own and not counted.
#   R_LIBS=LIBRARY Rscript bench/pipeline/sweep-cost.R
suppressPackageStartupMessages(library(quorlin))
source("bench/data.R")
d <- mixture(1e5, 30, seed = 1)
step <- function(code) {
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  seconds <- system.time(value <- code)[["elapsed"]]
  list(value = value, seconds = seconds, peak = peak_mb())
}
set.seed(1)
fit <- step(cluster_points(d$x, k = 30, threads = 4, verbose = FALSE))
r <- c(0.5, 1, 2, 4)
plain <- step(resolution_sweep(fit$value, r, seed = 1, stability = FALSE, verbose = FALSE))
sweep <- step(resolution_sweep(fit$value, r, seed = 1, verbose = FALSE))
cat(sprintf(paste("%s: fit %.1f s, peak %.0f MB; sweep without stability %.1f s, peak %.0f MB;",
                  "with it %.1f s, peak %.0f MB: %.2f times the time, %.2f times the fit's peak\n"),
            format(packageVersion("quorlin")), fit$seconds, fit$peak, plain$seconds, plain$peak,
            sweep$seconds, sweep$peak, sweep$seconds / plain$seconds, sweep$peak / fit$peak))
