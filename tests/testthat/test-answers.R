# A search's answers: row numbers and their distances' bits in one
# integer matrix.

test_that("distances travel as their bits and come back as they went", {
  set.seed(4)
  nn <- matrix(sample.int(1e6, 40), 10)
  # Values whose bits hold every pattern that matters: 0 and -0, the
  # smallest and largest, the float whose bits are NA_integer_ (-0 as a
  # float), and ordinary ones.
  distances <- matrix(c(0, -0, 2^-1074, .Machine$double.xmax, 1 / 3, pi, runif(34) * 10), 10)
  for (width in c(0L, 1L, 4L)) {
    packed <- packed_answers(nn, distances, width, "double")
    expect_type(packed, "integer")
    expect_identical(ncol(packed), 4L + 2L * width)
    back <- unpacked_answers(packed, 4L, "double")
    expect_identical(back$nn, nn)
    if (width == 0) expect_null(back$distances) else
      expect_identical(back$distances, distances[, seq_len(width), drop = FALSE])
  }
  # Floats as HNSW gives them: exactly, 4 bytes each; -0's bits are
  # NA_integer_'s.
  floats <- as_single(cbind(c(0, -0, 1e-30, 3e38, runif(6)), runif(10)))
  expect_identical(bits_of(floats, "single")[2, 1], NA_integer_)
  back <- unpacked_answers(packed_answers(nn, floats, 2L, "single"), 4L, "single")
  expect_identical(back$distances, floats)
  expect_identical(ncol(packed_answers(nn, floats, 2L, "single")), 6L)
  # In two parts, as a runner fills them.
  packed <- packed_answers(nn, distances, 2L, "double")
  parts <- answers_parts(packed[, 1:4], packed[, -(1:4)])
  expect_identical(unpacked_answers(parts, 4L, "double"), unpacked_answers(packed, 4L, "double"))
})
