// The per-cell algorithm written out literally, as the yardstick for the
// package: two row copies, Rcpp's set functions and fresh hash sets for every
// cell, nothing reused. Compiled by bench/routine/run.R with Rcpp::sourceCpp(); not part
// of the package.
#include <Rcpp.h>
#include <climits>
using namespace Rcpp;

// [[Rcpp::export]]
NumericMatrix literal_jaccard(NumericMatrix x, int first_row = 1, int last_row = -1) {
  const int n = x.nrow(), m = x.ncol();
  if (last_row < 0) last_row = n;
  const int rows = last_row - first_row + 1;
  NumericMatrix table(rows * m, 3);
  if (n <= 0 || m <= 0) return table;
  R_xlen_t r = 0;
  for (int i = first_row - 1; i < last_row; ++i) {
    for (int j = 0; j < m; ++j) {
      const double t = x(i, j) - 1.0;
      const int k = (t > -2147483649.0 && t < 2147483648.0) ? static_cast<int>(t) : INT_MIN;
      NumericVector row_i = x(i, _);
      if (k < 0 || k >= n) {
        throw index_out_of_bounds("Row index is out of bounds: [index=%i; row extent=%i].", k, n);
      }
      NumericVector row_k = x(k, _);
      const int shared = intersect(row_i, row_k).size();
      const int all = union_(row_i, row_k).size();
      table(r, 0) = i + 1;
      table(r, 1) = k + 1;
      table(r, 2) = static_cast<double>(shared) / static_cast<double>(all);
      ++r;
    }
  }
  return table;
}
