# Installs a release of the package from its commit into `lib`, unless it
# is there already, so that a benchmark can load it beside this one.
install_release <- function(commit, lib) {
  if (dir.exists(file.path(lib, "quorlin"))) return(invisible(lib))
  source_dir <- tempfile()
  dir.create(source_dir)
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  stopifnot(system(sprintf("git archive %s | tar -x -C %s", commit, source_dir)) == 0)
  stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", lib, source_dir)) == 0)
  invisible(lib)
}
