test_that("values at and past the edges of the valid range report their row", {
  n <- 3
  cases <- data.frame(
    value = c(NaN, NA, Inf, -Inf, 1e300, -1e300,
              2^31 - 1, 2^31, 2^31 + 1, -2^31 + 1, -2^31, -2^31 - 1,
              -0, 0, 1e-300, 2^-54, n + 1, n + 1 + 2^-50),
    index = c(rep(-2^31, 6),
              2^31 - 2, 2^31 - 1, -2^31, -2^31, -2^31, -2^31,
              -1, -1, -1, -1, n, n)
  )
  for (c in seq_len(nrow(cases))) {
    nn <- matrix(2, n, 2)
    nn[3, 1] <- cases$value[c]
    expect_out_of_bounds(find_jaccard_coefficients(nn), cases$index[c], n)
  }
})

test_that("values just inside the valid range name their row", {
  n <- 3
  cases <- data.frame(
    value = c(0.5, 2^-53, 1 - 2^-53, 1.999, n + 0.5, n + 1 - 2^-50),
    row = c(1, 1, 1, 1, n, n)
  )
  for (c in seq_len(nrow(cases))) {
    nn <- matrix(2, n, 2)
    nn[3, 1] <- cases$value[c]
    out <- find_jaccard_coefficients(nn)
    expect_identical(out[5, 2], cases$row[c])
    expect_identical(out, reference_edges(nn))
  }
})

test_that("every storage type R can coerce is read as its double values", {
  cases <- list(
    list(x = matrix(c(2L, 1L, NA), 3, 1), index = -2^31),
    list(x = matrix(c(TRUE, TRUE, NA), 3, 1), index = -2^31),
    list(x = matrix(c(TRUE, TRUE, FALSE), 3, 1), index = -1),
    list(x = matrix(as.raw(c(2, 1, 0)), 3, 1), index = -1),
    list(x = matrix(as.raw(c(2, 1, 4)), 3, 1), index = 3),
    list(x = matrix(complex(real = c(2, 1, NA)), 3, 1), index = -2^31)
  )
  for (case in cases) {
    expect_out_of_bounds(find_jaccard_coefficients(case$x), case$index, 3)
  }
  good <- list(matrix(c(2L, 1L, 3L), 3), matrix(c(TRUE, TRUE, TRUE), 3),
               matrix(as.raw(c(2, 1, 3)), 3), matrix(complex(real = c(2, 1, 3)), 3))
  for (x in good) {
    expect_identical(find_jaccard_coefficients(x),
                     find_jaccard_coefficients(matrix(as.double(Re(as.complex(x))), 3)))
  }
})

test_that("degenerate and extreme shapes are handled", {
  set.seed(3)
  shapes <- list(c(0, 3), c(3, 0), c(1, 1), c(9, 1), c(1, 9), c(5, 1000))
  for (shape in shapes) {
    nn <- random_neighbours(shape[1], shape[2])
    if (length(nn) == 0) nn <- matrix(1, shape[1], shape[2])
    expect_identical(find_jaccard_coefficients(nn), reference_edges(nn),
                     info = paste(shape, collapse = " x "))
  }
  expect_identical(find_jaccard_coefficients(matrix(1, 1, 9)), cbind(1, rep(1, 9), 1))
})

test_that("attributes of the input do not reach the table", {
  base <- rbind(c(2, 3), c(1, 3), c(1, 2))
  expected <- find_jaccard_coefficients(base)
  decorated <- list(
    structure(base, dimnames = list(c("a", "b", "c"), c("k1", "k2"))),
    structure(base, dimnames = list(NULL, c("k1", "k2")), units = "rows"),
    structure(base, class = c("knn_index", "matrix", "array")),
    structure(base, tsp = NULL, comment = "from a kNN search")
  )
  for (x in decorated) expect_identical(find_jaccard_coefficients(x), expected)
})

test_that("a value repeated across a whole row counts once", {
  nn <- rbind(rep(2, 6), rep(2, 6), c(1, 2, 3, 1, 2, 3))
  expect_identical(find_jaccard_coefficients(nn),
                   cbind(rep(1:3, each = 6), c(rep(2, 12), rep(1:3, 2)),
                         c(rep(1, 12), rep(c(1 / 3, 1 / 3, 1), 2))))
})
