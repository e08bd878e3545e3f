# The test suite against the installed package, as the README runs it:
#   Rscript tools/test.R     (from the package root)
# Prints testthat's report, its count of warnings, which are no passes,
# then its counts of expectations as one line, and exits 1 if any test
# failed or stopped with an error.
results <- as.data.frame(testthat::test_local(load_package = "installed",
                                              stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
skipped <- sum(results$skipped)
warnings <- sum(results$warning)
passed <- sum(results$nb) - sum(results$failed) - skipped - warnings
cat(sprintf("%d warnings\n", warnings))
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
