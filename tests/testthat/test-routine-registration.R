test_that("one .Call routine with one argument is registered", {
  dll <- getLoadedDLLs()[["quorlin"]]
  expect_false(dll[["dynamicLookup"]])
  routines <- getDLLRegisteredRoutines(dll)
  expect_identical(names(routines$.Call), "_quorlin_find_jaccard_coefficients")
  expect_identical(routines$.Call[[1]]$numParameters, 1L)
  for (kind in c(".C", ".Fortran", ".External")) expect_length(routines[[kind]], 0)
})

test_that("the routine is found only under its registered name", {
  nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
  expect_identical(
    .Call("_quorlin_find_jaccard_coefficients", nn, PACKAGE = "quorlin"),
    find_jaccard_coefficients(nn)
  )
  expect_error(.Call("find_jaccard_coefficients", nn, PACKAGE = "quorlin"),
               "\"find_jaccard_coefficients\" not available for .Call() for package \"quorlin\"",
               fixed = TRUE)
  expect_error(.Call("_quorlin_find_jaccard_coefficients", nn, nn, PACKAGE = "quorlin"),
               "Incorrect number of arguments (2), expecting 1", fixed = TRUE)
})
