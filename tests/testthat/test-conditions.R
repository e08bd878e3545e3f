test_that("a missing suggested package is named with how to install it", {
  expect_error(
    quorlin:::check_installed("quorlinNoSuchPackage", "to test this"),
    "The quorlinNoSuchPackage package is needed to test this. Install it with install.packages(\"quorlinNoSuchPackage\").",
    fixed = TRUE, class = "quorlin_error_package"
  )
})
