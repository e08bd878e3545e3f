test_that("three points linked to each other give six edges of weight 1/3", {
  nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
  expect_identical(
    find_jaccard_coefficients(nn),
    cbind(c(1, 1, 2, 2, 3, 3), c(2, 3, 1, 3, 1, 2), rep(1 / 3, 6))
  )
})

test_that("edges run row by row and weigh shared over all distinct values", {
  nn <- rbind(c(1, 2, 3), c(2, 3, 4), c(4, 4, 1), c(4, 3, 2))
  expect_identical(
    find_jaccard_coefficients(nn),
    cbind(rep(1:4, each = 3), c(1, 2, 3, 2, 3, 4, 4, 4, 1, 4, 3, 2),
          c(1, 2 / 4, 1 / 4, 1, 1 / 4, 1, 1 / 4, 1 / 4, 1 / 4, 1, 1 / 4, 1))
  )
})

test_that("a row naming itself has weight 1", {
  expect_identical(find_jaccard_coefficients(rbind(c(1, 2), c(1, 2))),
                   cbind(c(1, 1, 2, 2), c(1, 2, 1, 2), 1))
  expect_identical(find_jaccard_coefficients(matrix(1)), cbind(1, 1, 1))
})

test_that("a value repeated in a row counts once", {
  expect_identical(find_jaccard_coefficients(rbind(c(2, 2), c(1, 1))),
                   cbind(c(1, 1, 2, 2), c(2, 2, 1, 1), 0))
  nn <- rbind(c(2, 2, 2, 2), c(2, 1, 2, 1))
  expect_identical(find_jaccard_coefficients(nn),
                   cbind(rep(1:2, each = 4), c(2, 2, 2, 2, 2, 1, 2, 1),
                         c(rep(1 / 2, 4), 1, 1 / 2, 1, 1 / 2)))
})

test_that("values are compared as they stand, not as the rows they name", {
  # 2.5 names row 2 (column 2 is rebuilt from the row) but is not the value 2.
  nn <- rbind(c(2.5, 1), c(2, 1))
  expect_identical(find_jaccard_coefficients(nn),
                   cbind(c(1, 1, 2, 2), c(2, 1, 2, 1), c(1 / 3, 1, 1, 1 / 3)))
  # 0.5 names row 1 and n + 0.5 names row n.
  expect_identical(find_jaccard_coefficients(rbind(c(0.5, 2.5), c(1, 2)))[, 2],
                   c(1, 2, 1, 2))
})

test_that("empty shapes give a 0 x 3 table", {
  for (shape in list(c(0, 0), c(0, 4), c(5, 0))) {
    out <- find_jaccard_coefficients(matrix(1, shape[1], shape[2]))
    expect_identical(out, matrix(0, 0, 3))
    expect_identical(attributes(out), list(dim = c(0L, 3L)))
  }
})

test_that("the table is a plain double matrix and the input is untouched", {
  nn <- structure(rbind(c(2, 3), c(1, 3), c(1, 2)),
                  dimnames = list(letters[1:3], c("p", "q")), note = "kept")
  before <- serialize(nn, NULL)
  out <- find_jaccard_coefficients(nn)
  expect_identical(attributes(out), list(dim = c(6L, 3L)))
  expect_type(out, "double")
  expect_identical(serialize(nn, NULL), before)

  ints <- matrix(c(2L, 1L, 1L, 3L, 3L, 2L), 3)
  ints_before <- serialize(ints, NULL)
  find_jaccard_coefficients(ints)
  expect_identical(serialize(ints, NULL), ints_before)
})

test_that("integer, logical, raw and complex input equal their double values", {
  nn <- random_neighbours(20, 6)
  expected <- find_jaccard_coefficients(nn)
  int <- nn
  storage.mode(int) <- "integer"
  expect_identical(find_jaccard_coefficients(int), expected)
  raw <- matrix(as.raw(nn), nrow(nn))
  expect_identical(find_jaccard_coefficients(raw), expected)
  expect_identical(find_jaccard_coefficients(matrix(complex(real = nn), nrow(nn))),
                   expected)
  lgl <- matrix(TRUE, 2, 2)
  expect_identical(find_jaccard_coefficients(lgl), find_jaccard_coefficients(matrix(1, 2, 2)))
})

test_that("rows with different numbers of distinct values weigh correctly", {
  # Row 1 holds one distinct value, row 3 five; wide and one-column shapes.
  nn <- rbind(rep(2, 5), c(1, 2, 2, 3, 3), c(1, 2, 3, 4, 5), c(4, 4, 5, 5, 4),
              c(5, 1, 5, 1, 5))
  expect_identical(find_jaccard_coefficients(nn), reference_edges(nn))
  one <- matrix(c(2, 3, 1, 4), ncol = 1)
  expect_identical(find_jaccard_coefficients(one),
                   cbind(c(1, 2, 3, 4), c(2, 3, 1, 4), c(0, 0, 0, 1)))
})

test_that("rows where two values name one row are weighed exactly", {
  # Row 1 holds 2 and 2.5, both naming row 2, with repeats before and after;
  # row 3 holds 3 and 3.25. Row 2 names rows only once each.
  nn <- rbind(c(1, 1, 2, 2.5, 2, 3, 2.5),
              c(2, 2.5, 3, 1, 3.25, 3, 1),
              c(3, 3.25, 3, 1.5, 2, 2, 2))
  expected <- reference_edges(nn)
  expect_identical(find_jaccard_coefficients(nn), expected)
  expect_identical(expected[1:7, 3],
                   c(1, 1, 4 / 5, 4 / 5, 4 / 5, 2 / 6, 4 / 5))
})
