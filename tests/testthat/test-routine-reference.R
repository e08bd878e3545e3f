# The package against the plain-R model on random matrices: whole values
# only, values that are not whole, and shapes from one column to very wide.
test_that("random neighbour matrices match the plain-R reference exactly", {
  set.seed(1)
  cases <- expand.grid(fractions = c(FALSE, TRUE), n = c(1, 2, 7, 40),
                       m = c(1, 3, 16))
  for (c in seq_len(nrow(cases))) {
    for (rep in 1:4) {
      nn <- random_neighbours(cases$n[c], cases$m[c], cases$fractions[c])
      expect_identical(find_jaccard_coefficients(nn), reference_edges(nn),
                       info = paste(names(cases), cases[c, ], collapse = " "))
    }
  }
  wide <- random_neighbours(30, 500)
  expect_identical(find_jaccard_coefficients(wide), reference_edges(wide))
  wide_fractions <- random_neighbours(12, 500, fractions = TRUE)
  expect_identical(find_jaccard_coefficients(wide_fractions),
                   reference_edges(wide_fractions))
})

test_that("random invalid cells raise the error of the first one row by row", {
  set.seed(2)
  invalid <- function(n) c(0, n + 1, -1, -2.5, NA, NaN, Inf, -Inf, 1e10, 1e-300)
  for (rep in 1:150) {
    n <- sample(1:15, 1)
    m <- sample(1:8, 1)
    nn <- random_neighbours(n, m, fractions = rep %% 2 == 0)
    bad <- sample.int(n * m, min(n * m, sample(1:3, 1)))
    nn[bad] <- sample(invalid(n), length(bad), replace = TRUE)
    expected <- reference_edges(nn)
    expect_type(expected, "character")
    err <- expect_error(find_jaccard_coefficients(nn),
                        class = "Rcpp::index_out_of_bounds")
    expect_identical(conditionMessage(err), expected)
  }
})
