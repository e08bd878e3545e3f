# Small good and failing calls of every code path, run by check-native.sh
# under valgrind and under gctorture(). Stops at the first wrong result.
library(quorlin)
if (nzchar(Sys.getenv("QUORLIN_GCTORTURE"))) gctorture(TRUE)

f <- find_jaccard_coefficients
check <- function(ok) if (!isTRUE(ok)) stop("wrong result: ", deparse(sys.call()))
fails <- function(expr, class) {
  err <- tryCatch({ expr; NULL }, error = identity)
  check(inherits(err, class))
}

nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
check(identical(f(nn), cbind(c(1, 1, 2, 2, 3, 3), c(2, 3, 1, 3, 1, 2), 1 / 3)))
check(identical(f(matrix(c(2L, 1L, 1L, 3L, 3L, 2L), 3)), f(nn)))
check(identical(dim(f(matrix(1, 0, 4))), c(0L, 3L)))
check(identical(dim(f(matrix(1, 4, 0))), c(0L, 3L)))
check(identical(f(matrix(1)), cbind(1, 1, 1)))
# Repeats, and values that are not whole: by row number and by table.
check(identical(f(rbind(c(2, 2), c(1, 1)))[, 3], c(0, 0, 0, 0)))
check(identical(f(rbind(c(2.5, 1), c(2, 1)))[, 3], c(1 / 3, 1, 1, 1 / 3)))
check(identical(f(rbind(c(2, 2.5, 1, 2), c(1, 1.5, 2, 2)))[, 3],
                c(1 / 2, 1 / 2, 1, 1 / 2, 1 / 2, 1 / 2, 1, 1)))
set.seed(1)
wide <- matrix(sample.int(40, 40 * 60, replace = TRUE), 40)
check(all(f(wide)[, 3] <= 1))
check(all(f(wide - 0.5)[, 3] <= 1))
rm(wide)

fails(f(letters), "Rcpp::not_compatible")
fails(f(NULL), "Rcpp::not_compatible")
fails(f(data.frame(a = 1)), "Rcpp::not_compatible")
fails(f(1:3), "Rcpp::not_a_matrix")
for (bad in list(0, 4, -1, NA, NaN, Inf, -Inf, 1e300, -2^31, 2^31, 1e-300)) {
  x <- nn
  x[3, 2] <- bad
  fails(f(x), "Rcpp::index_out_of_bounds")
}
fails(.Call("find_jaccard_coefficients", nn, PACKAGE = "quorlin"), "error")
check(identical(f(nn), cbind(c(1, 1, 2, 2, 3, 3), c(2, 3, 1, 3, 1, 2), 1 / 3)))
gctorture(FALSE)
cat("native calls: all passed\n")
