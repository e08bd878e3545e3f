# Installs into the first library of .libPaths() (R_LIBS=DIR puts it in
# DIR) what users who install from CRAN today get beside this package:
# igraph 2 and SeuratObject 5, and the Matrix they need. On R before 4.4,
# where CRAN's current Matrix does not install, Matrix 1.6-5 from CRAN's
# archive; and irlba, which links to Matrix's C interface, built against
# that Matrix (CRAN's irlba 2.4 fails on R 4.2, where the tests that run it
# through uwot or BiocSingular then skip):
#   R_LIBS=DIR Rscript tools/cran-stack.R
if (identical(unname(getOption("repos")["CRAN"]), "@CRAN@")) {
  utils::chooseCRANmirror(graphics = FALSE, ind = 1)
}
lib <- .libPaths()[1]
cran <- sub("/$", "", unname(getOption("repos")["CRAN"]))
if (getRversion() < "4.4.0") {
  archive <- sprintf("%s/src/contrib/Archive/Matrix/Matrix_1.6-5.tar.gz", cran)
  utils::install.packages(archive, lib = lib, repos = NULL, type = "source")
} else {
  utils::install.packages("Matrix", lib = lib)
}
utils::install.packages(c("igraph", "SeuratObject", "irlba"), lib = lib,
                        Ncpus = max(1L, min(2L, parallel::detectCores())))
wanted <- c(Matrix = "1.6-4", igraph = "2.0.0", SeuratObject = "5.0.0", irlba = "2.3.5")
for (p in names(wanted)) {
  have <- tryCatch(utils::packageVersion(p, lib.loc = lib), error = function(e) NULL)
  if (is.null(have) || have < wanted[[p]]) {
    stop(sprintf("Could not install %s %s or later into %s; see the messages above.",
                 p, wanted[[p]], lib), call. = FALSE)
  }
  message(sprintf("%s %s in %s", p, format(have), lib))
}
