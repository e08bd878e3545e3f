#include <Rcpp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Rcpp;

namespace {

// Row named by a neighbour value: trunc(v - 1), or INT_MIN when that has no
// int value (NaN, NA, infinities, huge values). The range test must come
// before the cast: converting an out-of-range double to int is undefined.
inline int row_index(double v) {
  const double t = v - 1.0;
  if (t > -2147483649.0 && t < 2147483648.0) return static_cast<int>(t);
  return INT_MIN;
}

// A macro, not a function: GCC 12 finds a wrapper function free of effects
// and drops its calls.
#if defined(__GNUC__)
#define QUORLIN_PREFETCH(address) __builtin_prefetch(address)
#else
#define QUORLIN_PREFETCH(address) ((void) (address))
#endif

// Open-addressing set of doubles, kept below a quarter full so that almost
// every lookup ends at its first slot. Values of valid cells are positive,
// so -1 marks a free slot.
struct value_table {
  std::vector<double> slot;
  std::vector<std::size_t> filled;
  std::size_t mask;
  int shift;

  explicit value_table(int width) {
    std::size_t size = 4;
    int bits = 2;
    while (size < 4 * static_cast<std::size_t>(width)) {
      size *= 2;
      ++bits;
    }
    slot.assign(size, -1.0);
    filled.reserve(width);
    mask = size - 1;
    shift = 64 - bits;
  }

  // Slot holding x, or the free slot where x belongs.
  std::size_t find(double x) const {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::size_t h = (bits * 0x9E3779B97F4A7C15ull) >> shift;
    while (slot[h] != x && slot[h] != -1.0) h = (h + 1) & mask;
    return h;
  }

  bool insert(double x) {
    const std::size_t h = find(x);
    if (slot[h] == x) return false;
    slot[h] = x;
    filled.push_back(h);
    return true;
  }

  bool contains(double x) const { return slot[find(x)] == x; }

  void clear() {
    for (std::size_t h : filled) slot[h] = -1.0;
    filled.clear();
  }
};

// A set of rows 0..n-1, one bit each: small enough to stay in cache for
// millions of rows, and tested without branches.
struct row_bits {
  std::vector<std::uint64_t> word;

  explicit row_bits(int n) : word(static_cast<std::size_t>(n) / 64 + 1, 0) {}

  int count(int k) const { return (word[k >> 6] >> (k & 63)) & 1; }

  bool insert(int k) {
    const std::uint64_t bit = std::uint64_t(1) << (k & 63);
    const bool fresh = (word[k >> 6] & bit) == 0;
    word[k >> 6] |= bit;
    return fresh;
  }

  // Empties k's whole word: callers reset every member.
  void reset(int k) { word[k >> 6] = 0; }

  void load(const int* keys, int size) {
    for (int t = 0; t < size; ++t) insert(keys[t]);
  }

  void clear(const int* keys, int size) {
    for (int t = 0; t < size; ++t) reset(keys[t]);
  }
};

inline int row_of(double valid) { return static_cast<int>(valid - 1.0); }

// One row's distinct values at a time, for rows of any values. Equal values
// name equal rows, so a row whose distinct values all name different rows is
// held as one value per named row, behind one bit per row that keeps most
// lookups in cache. Rows where two values name one row (3 and 3.5) are rare
// and go to the table.
struct value_set {
  row_bits named;
  std::vector<double> held;
  value_table table;
  bool by_row;

  value_set(int n, int m) : named(n), held(n), table(m), by_row(true) {}

  void load(const double* x, int size) {
    by_row = true;
    for (int t = 0; t < size && by_row; ++t) {
      const int q = row_of(x[t]);
      by_row = named.insert(q);
      held[q] = x[t];
    }
    if (!by_row) {
      for (int t = 0; t < size; ++t) named.reset(row_of(x[t]));
      for (int t = 0; t < size; ++t) table.insert(x[t]);
    }
  }

  int count(double x) const {
    if (!by_row) return table.contains(x);
    const int q = row_of(x);
    return named.count(q) && held[q] == x;
  }

  void clear(const double* x, int size) {
    if (by_row) {
      for (int t = 0; t < size; ++t) named.reset(row_of(x[t]));
    } else {
      table.clear();
    }
  }
};

// Rows of whole values as 0-based row numbers, each row a block of its
// count followed by its rows, so that a neighbour row arrives in one fetch.
struct whole_rows {
  std::vector<int> block;
  R_xlen_t stride;

  whole_rows(const double* values, const int* size, int n, int m)
      : stride(static_cast<R_xlen_t>(m) + 1) {
    block.resize(n * stride);
    for (int i = 0; i < n; ++i) {
      int* b = &block[i * stride];
      const double* v = values + static_cast<R_xlen_t>(i) * m;
      b[0] = size[i];
      for (int t = 0; t < size[i]; ++t) b[t + 1] = row_of(v[t]);
    }
  }

  int size(int k) const { return block[k * stride]; }
  const int* keys(int k) const { return &block[k * stride + 1]; }
  // Where row k's data lies, for prefetching.
  const void* start(int k) const { return &block[k * stride]; }
  std::size_t bytes() const { return stride * sizeof(int); }
  const void* size_at(int k) const { return start(k); }
};

// Rows of other values, m slots each, and their counts.
struct value_rows {
  const double* value;
  const int* count;
  int m;

  int size(int k) const { return count[k]; }
  const double* keys(int k) const { return value + static_cast<R_xlen_t>(k) * m; }
  const void* start(int k) const { return keys(k); }
  std::size_t bytes() const { return m * sizeof(double); }
  const void* size_at(int k) const { return count + k; }
};

// Jaccard weight of every edge; the neighbour of edge r is stored 1-based
// in nbr[r].
template <typename Rows, typename Set>
void weigh_edges(const Rows& rows, Set& row, int n, int m, const double* nbr,
                 double* weight) {
  const R_xlen_t cells = static_cast<R_xlen_t>(n) * m;
  // Neighbour rows lie all over memory: ask for them a few edges early.
  const R_xlen_t ahead = 8;
  for (int i = 0; i < n; ++i) {
    const R_xlen_t first = static_cast<R_xlen_t>(i) * m;
    const int size_i = rows.size(i);
    row.load(rows.keys(i), size_i);
    for (R_xlen_t r = first; r < first + m; ++r) {
      if (r + ahead < cells) {
        const int next = static_cast<int>(nbr[r + ahead]) - 1;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(rows.start(next));
        for (std::uintptr_t line = start & ~std::uintptr_t(63);
             line < start + rows.bytes(); line += 64) {
          QUORLIN_PREFETCH(reinterpret_cast<const void*>(line));
        }
        QUORLIN_PREFETCH(rows.size_at(next));
      }
      const int k = static_cast<int>(nbr[r]) - 1;
      const int size_k = rows.size(k);
      const auto* row_k = rows.keys(k);
      int shared = 0;
      for (int t = 0; t < size_k; ++t) shared += row.count(row_k[t]);
      weight[r] = static_cast<double>(shared) /
                  static_cast<double>(size_i + size_k - shared);
    }
    row.clear(rows.keys(i), size_i);
  }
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
//'   point. Integer, logical, raw and complex matrices are converted to
//'   double first; the argument itself is never modified.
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
NumericMatrix find_jaccard_coefficients(NumericMatrix neighbours) {
  const int n = neighbours.nrow();
  const int m = neighbours.ncol();
  const long long edges = static_cast<long long>(n) * m;
  if (edges > INT_MAX) {
    throw std::length_error(
        "Too many cells: " + std::to_string(edges) +
        " edges (rows x columns of the neighbour matrix), but an edge table "
        "holds at most " + std::to_string(INT_MAX) + " rows.");
  }
  const R_xlen_t cells = edges;
  NumericMatrix table(no_init(static_cast<int>(edges), 3));
  double* from = table.begin();
  double* to = from + cells;
  double* weight = to + cells;
  if (cells == 0) return table;

  // One pass in row-by-row order, so that the first invalid cell is the one
  // reported. It puts every neighbour in its final column and each row's
  // distinct values in the first column, scratch space until the end. Values
  // naming different rows differ, so a bit per named row settles most cells;
  // a row that names one row twice is sorted out through the table.
  const double* x = neighbours.begin();
  std::vector<int> size(n);
  row_bits named(n);
  value_table twice(m);
  bool whole = true;
  for (int i = 0; i < n; ++i) {
    double* distinct = from + static_cast<R_xlen_t>(i) * m;
    int count = 0;
    bool tabled = false;
    for (int j = 0; j < m; ++j) {
      const double v = x[i + static_cast<R_xlen_t>(n) * j];
      const int k = row_index(v);
      if (k < 0 || k >= n) {
        throw index_out_of_bounds(
            "Row index is out of bounds: [index=%i; row extent=%i].", k, n);
      }
      to[static_cast<R_xlen_t>(i) * m + j] = k + 1.0;
      whole = whole && v == k + 1.0;
      if (named.insert(k)) {
        if (tabled) twice.insert(v);
        distinct[count++] = v;
        continue;
      }
      if (!tabled) {
        for (int t = 0; t < count; ++t) twice.insert(distinct[t]);
        tabled = true;
      }
      if (twice.insert(v)) distinct[count++] = v;
    }
    for (int t = 0; t < count; ++t) named.reset(row_of(distinct[t]));
    if (tabled) twice.clear();
    size[i] = count;
  }

  if (whole) {
    // Whole values stand for their rows one to one, so rows compare as sets
    // of row numbers.
    const whole_rows rows(from, size.data(), n, m);
    weigh_edges(rows, named, n, m, to, weight);
  } else {
    const value_rows rows = {from, size.data(), m};
    value_set set(n, m);
    weigh_edges(rows, set, n, m, to, weight);
  }

  R_xlen_t r = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) from[r++] = i + 1.0;
  }
  return table;
}
