# Installs the named packages that are missing, from the CRAN mirror set in
# R's options (or the first one R knows of), and stops with a clear message
# if any of them still cannot be loaded:
#   Rscript tools/deps.R PACKAGE...
# With --simd, it also builds RcppHNSW from CRAN's source with hnswlib's
# SIMD distance kernels, which CRAN's and Debian's builds leave out
# (-DNO_MANUAL_VECTORIZATION), at -O2 and without -march, so as portable as
# theirs, into the first library of .libPaths() (R_LIBS=DIR puts it in DIR):
#   Rscript tools/deps.R --simd
args <- commandArgs(TRUE)
simd <- "--simd" %in% args
need <- setdiff(args, "--simd")
# RcppHNSW is built from source below anyway.
if (simd) need <- setdiff(need, "RcppHNSW")
if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
  utils::chooseCRANmirror(graphics = FALSE, ind = 1)
}
have <- function(p) requireNamespace(p, quietly = TRUE)
missing <- need[!vapply(need, have, logical(1))]
if (length(missing)) {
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
if (simd) {
  # R puts the user's flags after the package's, so -U undoes its -D.
  flags <- "-O2 -UNO_MANUAL_VECTORIZATION"
  makevars <- tempfile()
  writeLines(sprintf("%s = %s", c("CXXFLAGS", "CXX11FLAGS", "CXX14FLAGS", "CXX17FLAGS"),
                     flags), makevars)
  Sys.setenv(R_MAKEVARS_USER = makevars)
  lib <- .libPaths()[1]
  version <- utils::available.packages()["RcppHNSW", "Version"]
  message(sprintf("Building RcppHNSW %s from CRAN's source with SIMD kernels into %s",
                  version, lib))
  started <- Sys.time()
  # install.packages() only warns where a build fails, and an RcppHNSW
  # already in `lib` would still load: the build must leave a new one.
  failed <- NULL
  withCallingHandlers(
    utils::install.packages("RcppHNSW", lib = lib, type = "source"),
    warning = function(w) failed <<- conditionMessage(w))
  description <- file.path(lib, "RcppHNSW", "DESCRIPTION")
  built <- file.exists(description) && file.mtime(description) >= started &&
    identical(unname(read.dcf(description, "Version")[1, 1]), unname(version))
  if (!is.null(failed) || !built) {
    stop(sprintf("Could not build RcppHNSW %s from source%s; see the messages above.",
                 version, if (is.null(failed)) "" else paste0(": ", failed)), call. = FALSE)
  }
  message(sprintf("Built RcppHNSW %s with SIMD kernels", version))
}
