# Lints R/ with the settings of .lintr; exits 1 on any lint.
#   Rscript tools/lint.R     (from the package root)
if (!requireNamespace("lintr", quietly = TRUE)) {
  stop("tools/lint.R needs lintr: Rscript tools/deps.R lintr, or Debian's r-cran-lintr")
}
lints <- lintr::lint_dir("R")
print(lints)
cat(sprintf("%d lints in R/\n", length(lints)))
quit(status = if (length(lints)) 1 else 0)
