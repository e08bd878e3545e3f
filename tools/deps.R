# Installs the named packages that are missing, from the CRAN mirror set in
# R's options (or the first one R knows of), and stops with a clear message
# if any of them still cannot be loaded. Rscript tools/deps.R PACKAGE...
need <- commandArgs(TRUE)
have <- function(p) requireNamespace(p, quietly = TRUE)
missing <- need[!vapply(need, have, logical(1))]
if (length(missing)) {
  if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
    utils::chooseCRANmirror(graphics = FALSE, ind = 1)
  }
  message("Installing ", paste(missing, collapse = ", "))
  utils::install.packages(missing)
  missing <- missing[!vapply(missing, have, logical(1))]
}
if (length(missing)) {
  stop(sprintf(paste(
    "Could not install %s. Install %s by hand (install.packages(), or your",
    "system's packages such as Debian's r-cran-*), then run this again."),
    paste(missing, collapse = ", "), if (length(missing) == 1) "it" else "them"),
    call. = FALSE)
}
