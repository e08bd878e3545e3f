#include <Rcpp.h>

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "order.h"
#include "row_sets.h"

using namespace Rcpp;
using namespace quorlin;

namespace {

// Row named by a neighbour value: trunc(v - 1), or INT_MIN when that has no
// int value (NaN, NA, infinities, huge values). The range test must come
// before the cast: converting an out-of-range double to int is undefined.
inline int row_index(double v) {
  const double t = v - 1.0;
  if (t > -2147483649.0 && t < 2147483648.0) return static_cast<int>(t);
  return INT_MIN;
}

// The same for an integer cell. R's NA is INT_MIN, the one value whose
// v - 1 would overflow.
inline int row_index(int v) { return v == INT_MIN ? INT_MIN : v - 1; }

// One pass over the cells in row-by-row order, so that the first invalid
// cell is the one reported. It puts every neighbour in its final column and
// each row's distinct values into `distinct`, and tells whether every value
// is whole. Values naming different rows differ, so a bit per named row
// settles most cells; a row that names one row twice is sorted out through
// the table.
template <typename Cell>
bool scan_cells(const Cell* x, int n, int m, double* neighbour, double* distinct,
                int* size) {
  row_bits named(n);
  value_table twice(m);
  bool whole = true;
  // A row's cells lie in m columns, one stream each: more streams than the
  // hardware follows, so each column's next line is asked for early.
  const int per_line = 64 / sizeof(Cell);
  for (int i = 0; i < n; ++i) {
    if (i % per_line == 0 && i + 2 * per_line < n) {
      for (int j = 0; j < m; ++j) {
        QUORLIN_PREFETCH(x + i + 2 * per_line + static_cast<std::size_t>(n) * j);
      }
    }
    double* row = distinct + static_cast<std::size_t>(i) * m;
    int count = 0;
    bool tabled = false;
    for (int j = 0; j < m; ++j) {
      const Cell cell = x[i + static_cast<std::size_t>(n) * j];
      const int k = row_index(cell);
      if (k < 0 || k >= n) {
        throw index_out_of_bounds(
            "Row index is out of bounds: [index=%i; row extent=%i].", k, n);
      }
      const double v = cell;
      neighbour[static_cast<std::size_t>(i) * m + j] = k + 1.0;
      whole = whole && v == k + 1.0;
      if (named.insert(k)) {
        if (tabled) twice.insert(v);
        row[count++] = v;
        continue;
      }
      if (!tabled) {
        for (int t = 0; t < count; ++t) twice.insert(row[t]);
        tabled = true;
      }
      if (twice.insert(v)) row[count++] = v;
    }
    for (int t = 0; t < count; ++t) named.reset(row_of(row[t]));
    if (tabled) twice.clear();
    size[i] = count;
  }
  return whole;
}

// Weight of every cell, rows taken in label order (order[label] is the row,
// or the label itself without an order).
template <typename Marks>
void weigh_cells(const row_blocks& blocks, const int* order, Marks& marks,
                 int n, int m, double* weight) {
  std::vector<double> shared(m);
  std::vector<double> held(m);
  const int width = blocks.width();
  const auto cells_of = [order, weight, m](int label) {
    return weight + static_cast<std::size_t>(order ? order[label] : label) * m;
  };
  // Label of the row that cell j of row `label` names; see the layouts.
  const auto named = [&](int label, int j) {
    return blocks.size(label) == m ? blocks.rows(label)[j]
                                   : static_cast<int>(cells_of(label)[j]);
  };
  // Each edge asks for the block of the edge 16 further on, so that a few
  // fetches at a time are under way.
  const int ahead = 16;
  int next_label = ahead / m;
  int next_j = ahead % m;
  for (int label = 0; label < n; ++label) {
    if (label + 2 < n) {
      const char* next = reinterpret_cast<const char*>(cells_of(label + 2));
      for (std::size_t line = 0; line < m * sizeof(double); line += 64) {
        QUORLIN_PREFETCH(next + line);
      }
    }
    const int size_i = blocks.size(label);
    const int* rows_i = blocks.rows(label);
    marks.set(rows_i, size_i, 1);
    for (int j = 0; j < m; ++j) {
      if (next_label < n) {
        const char* block = blocks.start(named(next_label, next_j));
        for (std::size_t line = 0; line < blocks.bytes(); line += 64) {
          QUORLIN_PREFETCH(block + line);
        }
        if (++next_j == m) {
          next_j = 0;
          ++next_label;
        }
      }
      const int k = named(label, j);
      if (k == label) {
        shared[j] = size_i;
        held[j] = size_i;
        continue;
      }
      const int both = marks.count(blocks.rows(k), width);
      shared[j] = both;
      held[j] = size_i + blocks.size(k) - both;
    }
    double* w = cells_of(label);
    for (int j = 0; j < m; ++j) w[j] = shared[j] / held[j];
    marks.set(rows_i, size_i, 0);
  }
}

// Whole values stand for their rows one to one, so rows compare as sets of
// row numbers, held in blocks laid out in the order the rows are weighed.
void weigh_by_rows(const distinct_rows& rows, const double* neighbour, double* weight) {
  row_blocks blocks(rows.n, rows.m);
  row_marks marks(rows.n);
  if (neighbours_share(rows, marks)) {
    big_array<int> order(rows.n);
    lay_out_breadth_first(rows, neighbour, weight, order.data(), blocks);
    weigh_cells(blocks, order.data(), marks, rows.n, rows.m, weight);
  } else {
    lay_out_in_row_order(rows, neighbour, weight, blocks);
    row_bits bits(rows.n);
    weigh_cells(blocks, nullptr, bits, rows.n, rows.m, weight);
  }
}

// Rows of any values, compared value by value, in row order. Neighbour rows
// lie all over memory: they are asked for a few edges early.
void weigh_by_values(const distinct_rows& rows, const double* neighbour, double* weight) {
  const int n = rows.n;
  const int m = rows.m;
  const std::size_t cells = static_cast<std::size_t>(n) * m;
  const std::size_t ahead = 8;
  value_set row(n, m);
  for (int i = 0; i < n; ++i) {
    const std::size_t first = static_cast<std::size_t>(i) * m;
    const int size_i = rows.size[i];
    row.load(rows.row(i), size_i);
    for (std::size_t r = first; r < first + m; ++r) {
      if (r + ahead < cells) {
        const int next = static_cast<int>(neighbour[r + ahead]) - 1;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(rows.row(next));
        for (std::uintptr_t line = start & ~std::uintptr_t(63);
             line < start + m * sizeof(double); line += 64) {
          QUORLIN_PREFETCH(reinterpret_cast<const void*>(line));
        }
        QUORLIN_PREFETCH(rows.size + next);
      }
      const int k = static_cast<int>(neighbour[r]) - 1;
      const int size_k = rows.size[k];
      const double* row_k = rows.row(k);
      int shared = 0;
      for (int t = 0; t < size_k; ++t) shared += row.count(row_k[t]);
      weight[r] = static_cast<double>(shared) /
                  static_cast<double>(size_i + size_k - shared);
    }
    row.clear(rows.row(i), size_i);
  }
}

template <typename Cell>
NumericMatrix edge_table(const Cell* x, int n, int m) {
  const long long edges = static_cast<long long>(n) * m;
  if (edges > INT_MAX) {
    throw std::length_error(
        "Too many cells: " + std::to_string(edges) +
        " edges (rows x columns of the neighbour matrix), but an edge table "
        "holds at most " + std::to_string(INT_MAX) + " rows.");
  }
  const std::size_t cells = edges;
  NumericMatrix table(no_init(static_cast<int>(edges), 3));
  double* from = table.begin();
  double* to = from + cells;
  double* weight = to + cells;
  if (cells == 0) return table;
  advise_huge_pages(from, 3 * cells * sizeof(double));

  // The first column is scratch space for each row's distinct values until
  // the sources are written at the end.
  std::vector<int> size(n);
  const bool whole = scan_cells(x, n, m, to, from, size.data());
  const distinct_rows rows = {from, size.data(), n, m};
  if (whole) {
    weigh_by_rows(rows, to, weight);
  } else {
    weigh_by_values(rows, to, weight);
  }

  std::size_t r = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) from[r++] = i + 1.0;
  }
  return table;
}

}  // namespace

//' Jaccard-weighted edge table of a neighbour matrix
//'
//' Turns a neighbour matrix into a weighted edge list with one edge per cell:
//' cell `(i, j)` leads from row `i` to the row it names, weighted by the
//' Jaccard coefficient of the two rows' value sets.
//'
//' Row `i` of `neighbours` lists, as 1-based row numbers of the same matrix,
//' the rows that row `i` is linked to. This is the layout of the index matrix
//' of a k-nearest-neighbour search, such as `RANN::nn2(data)$nn.idx`, whether
//' each point is listed as its own first neighbour or not.
//'
//' A value `v` names row `trunc(v - 1) + 1`, so `2.5` names row 2. It is
//' valid when that row exists, that is for `0 < v < nrow(neighbours) + 1`.
//' The weight of the edge from row `i` to row `k` is the number of distinct
//' values the two rows share divided by the number of distinct values they
//' hold together. Values are compared as they stand, not as the rows they
//' name: a row listing 2 and a row listing 2.5 share nothing. A value listed
//' twice in a row counts once, and an edge from a row to itself has weight 1.
//'
//' @param neighbours A numeric matrix of neighbour row numbers, one row per
//'   point. Integer matrices (what `RANN::nn2()` returns) are read as they
//'   are; logical, raw and complex matrices are converted to double first.
//'   Either way the result is that of the matrix's double values, and the
//'   argument itself is never modified.
//'
//' @return A double matrix with `nrow(neighbours) * ncol(neighbours)` rows and
//'   three unnamed columns, one row per cell of `neighbours` taken row by row
//'   (all of row 1's cells left to right, then row 2's, and so on):
//'   1. the source row `i`;
//'   2. the neighbour row the cell names (`trunc(v - 1) + 1`);
//'   3. the Jaccard coefficient of the two rows, between 0 and 1.
//'
//'   A matrix with no rows or no columns gives a `0 x 3` matrix.
//'
//' @section Errors:
//' Each error is an R condition whose class vector is the C++ exception's
//' name followed by `"C++Error"`, `"error"` and `"condition"`.
//' * `"Not compatible with requested type: [type=character; target=double]."`
//'   (class `Rcpp::not_compatible`) when `neighbours` is not numeric,
//'   logical, raw or complex; the type named is that of the argument
//'   (`character`, `list` for a data frame, `NULL`, ...).
//' * `"Not a matrix."` (class `Rcpp::not_a_matrix`) when `neighbours` has no
//'   two dimensions.
//' * `"Row index is out of bounds: [index=k; row extent=n]."`
//'   (class `Rcpp::index_out_of_bounds`) for the first invalid value in
//'   row-by-row order, where `k` is the 0-based row it names, `trunc(v - 1)`,
//'   and `n` is the number of rows. A value with no such 32-bit integer row
//'   (`NA`, `NaN`, `Inf`, huge values) reports `k = -2147483648`.
//' * A `std::length_error` when the edge table would have more than
//'   2147483647 rows.
//' * `"std::bad_alloc"` (class `std::bad_alloc`) when memory runs out.
//'
//' @examples
//' # Three points, each linked to the two others
//' nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
//' find_jaccard_coefficients(nn)
//'
//' # The bundled kNN matrix: 300 simulated cells, self included
//' edges <- find_jaccard_coefficients(cells_knn)
//' head(edges)
//' @export
// [[Rcpp::export]]
NumericMatrix find_jaccard_coefficients(SEXP neighbours) {
  // kNN searches return integer matrices: read them where they lie rather
  // than through a copy as doubles. Everything else converts as usual.
  if (TYPEOF(neighbours) == INTSXP && Rf_isMatrix(neighbours)) {
    IntegerMatrix x(neighbours);
    return edge_table(x.begin(), x.nrow(), x.ncol());
  }
  NumericMatrix x(neighbours);
  return edge_table(x.begin(), x.nrow(), x.ncol());
}
