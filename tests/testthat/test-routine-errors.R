test_that("arguments of other types are refused with their type named", {
  cases <- list(
    character = matrix(letters[1:4], 2),
    list = data.frame(a = 1:2, b = 2:1),
    NULL = NULL,
    closure = function(x) x,
    environment = globalenv()
  )
  for (type in names(cases)) {
    expect_cpp_error(
      find_jaccard_coefficients(cases[[type]]), "Rcpp::not_compatible",
      sprintf("Not compatible with requested type: [type=%s; target=double].", type)
    )
  }
})

test_that("arguments without two dimensions are refused", {
  for (x in list(c(1, 2, 3), 1L, array(1, c(2, 2, 2)), array(1, 3))) {
    expect_cpp_error(find_jaccard_coefficients(x), "Rcpp::not_a_matrix",
                     "Not a matrix.")
  }
})

test_that("an invalid value reports the row it names and the row count", {
  n <- 3
  cases <- list(
    list(value = 0, index = -1),
    list(value = n + 1, index = n),
    list(value = n + 1.5, index = n),
    list(value = -3, index = -4),
    list(value = -0.5, index = -1),
    list(value = NaN, index = -2^31),
    list(value = NA, index = -2^31),
    list(value = Inf, index = -2^31),
    list(value = -Inf, index = -2^31),
    list(value = 1e300, index = -2^31)
  )
  for (case in cases) {
    nn <- matrix(1, n, 2)
    nn[2, 2] <- case$value
    expect_out_of_bounds(find_jaccard_coefficients(nn), case$index, n)
  }
  expect_out_of_bounds(find_jaccard_coefficients(matrix(NA_integer_, 2, 2)), -2^31, 2)
  expect_out_of_bounds(find_jaccard_coefficients(matrix(FALSE, 2, 2)), -1, 2)
})

test_that("the first invalid cell row by row is the one reported", {
  # Row 1 fails in its last column, row 2 already in its first.
  nn <- rbind(c(1, 1, 9), c(0, 1, 1), c(1, 1, 1))
  expect_out_of_bounds(find_jaccard_coefficients(nn), 8, 3)
  nn[1, 3] <- 1
  expect_out_of_bounds(find_jaccard_coefficients(nn), -1, 3)
})

test_that("a failed call leaves the next call unaffected", {
  nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
  good <- find_jaccard_coefficients(nn)
  expect_error(find_jaccard_coefficients(nn - 1), class = "Rcpp::index_out_of_bounds")
  expect_identical(find_jaccard_coefficients(nn), good)
})
