# Rows whose neighbours list each other are weighed in breadth-first order
# over the graph, others in row order. Neither may show in the table, on
# shapes that stress the order: disconnected groups, rows nobody names,
# rows that list only themselves, a star, rows in random order.
shapes <- list(
  ring = function() ring_neighbours(120, 8),
  ring_two_columns = function() ring_neighbours(90, 2),
  star_one_column = function() matrix(1, 40, 1),
  small_groups = function() group_neighbours(150, 5, 3),
  pairs = function() group_neighbours(64, 3, 2),
  star = function() cbind(1, ring_neighbours(80, 4)),
  only_themselves = function() matrix(seq_len(70), 70, 6),
  half_named = function() {
    # Rows 61 to 100 list rows of the ring on 1 to 60; nobody lists them.
    rbind(ring_neighbours(60, 6), matrix(sample.int(60, 40 * 6, TRUE), 40))
  },
  mixed = function() {
    x <- rbind(ring_neighbours(80, 6), group_neighbours(30, 6, 3) + 80,
               matrix(111:120, 10, 6), matrix(1, 10, 6))
    # Shuffle the rows and renumber what they list to match.
    moved <- sample.int(nrow(x))
    y <- x[moved, ]
    y[] <- order(moved)[y]
    y
  },
  uniform = function() matrix(sample.int(300, 300 * 5, TRUE), 300),
  few_rows = function() ring_neighbours(5, 3)
)

test_that("every shape gives the reference table, with and without repeats", {
  set.seed(11)
  for (name in names(shapes)) {
    base <- shapes[[name]]()
    for (repeats in c(FALSE, TRUE)) {
      nn <- if (repeats) with_repeats(base) else base
      expected <- reference_edges(nn)
      info <- paste(name, if (repeats) "with repeats")
      expect_identical(find_jaccard_coefficients(nn), expected, info = info)
      int <- nn
      storage.mode(int) <- "integer"
      expect_identical(find_jaccard_coefficients(int), expected, info = info)
    }
  }
})

test_that("values that are not whole give the reference table on every shape", {
  set.seed(12)
  for (name in names(shapes)) {
    nn <- with_repeats(shapes[[name]]())
    half <- matrix(runif(length(nn)) < 0.25, nrow(nn))
    nn[half] <- nn[half] - 0.5
    expect_identical(find_jaccard_coefficients(nn), reference_edges(nn), info = name)
  }
})

test_that("invalid cells in ordered shapes report the first one, integer or double", {
  set.seed(13)
  for (name in c("ring", "small_groups", "mixed")) {
    nn <- shapes[[name]]()
    nn[sample.int(length(nn), 3)] <- c(0, NA, nrow(nn) + 1)
    expected <- reference_edges(nn)
    expect_out_of_bounds_message <- function(x) {
      err <- expect_error(find_jaccard_coefficients(x), class = "Rcpp::index_out_of_bounds")
      expect_identical(conditionMessage(err), expected)
    }
    expect_out_of_bounds_message(nn)
    storage.mode(nn) <- "integer"
    expect_out_of_bounds_message(nn)
  }
})

test_that("integer input is read as its double values, NA and extremes included", {
  cases <- list(
    list(value = NA_integer_, index = -2^31),
    list(value = .Machine$integer.max, index = .Machine$integer.max - 1),
    list(value = -.Machine$integer.max, index = -2^31),
    list(value = 0L, index = -1),
    list(value = 4L, index = 3)
  )
  for (case in cases) {
    nn <- matrix(2L, 3, 2)
    nn[2, 1] <- case$value
    expect_out_of_bounds(find_jaccard_coefficients(nn), case$index, 3)
    expect_out_of_bounds(find_jaccard_coefficients(nn + 0), case$index, 3)
  }
  # A factor matrix is its integer codes, as its double conversion is.
  f <- structure(c(2L, 1L, 3L, 1L, 2L, 2L), dim = c(3L, 2L), levels = c("a", "b", "c"),
                 class = "factor")
  expect_identical(find_jaccard_coefficients(f),
                   find_jaccard_coefficients(matrix(c(2, 1, 3, 1, 2, 2), 3)))
  expect_cpp_error(find_jaccard_coefficients(1:3), "Rcpp::not_a_matrix", "Not a matrix.")
})
