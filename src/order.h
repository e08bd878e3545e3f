// The processing order: in which order rows are weighed, with their blocks
// laid out in that order so that rows weighed together read blocks that lie
// together.
#ifndef QUORLIN_ORDER_H
#define QUORLIN_ORDER_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "row_sets.h"

namespace quorlin {

// Each row's distinct values, held in the first column of the edge table
// until the end: row i's `size[i]` values start at `value + i * m`.
struct distinct_rows {
  const double* value;
  const int* size;
  int n;
  int m;

  const double* row(int i) const { return value + static_cast<std::size_t>(i) * m; }
};

// Whether rows that neighbour each other also share neighbours, as in a kNN
// graph: then rows weighed in breadth-first order find the blocks they need
// still in cache. Looks at the edges of a fixed spread of rows, so no random
// numbers are drawn; self edges say nothing and are passed over.
inline bool neighbours_share(const distinct_rows& rows, row_marks& marks) {
  const int sampled = std::min(rows.n, 64);
  const int edges_per_row = 8;
  std::vector<int> own(rows.m);
  long long shared = 0;
  long long held = 0;
  for (int s = 0; s < sampled; ++s) {
    const int i = static_cast<int>(static_cast<long long>(s) * rows.n / sampled);
    const double* row_i = rows.row(i);
    for (int t = 0; t < rows.size[i]; ++t) own[t] = row_of(row_i[t]);
    marks.set(own.data(), rows.size[i], 1);
    for (int e = 0, used = 0; e < rows.size[i] && used < edges_per_row; ++e) {
      const int k = own[e];
      if (k == i) continue;
      const double* row_k = rows.row(k);
      for (int t = 0; t < rows.size[k]; ++t) shared += marks.has(row_of(row_k[t]));
      held += rows.size[k];
      ++used;
    }
    marks.set(own.data(), rows.size[i], 0);
  }
  return 8 * shared >= held && held > 0;
}

// Both layouts leave the cells of a row with repeats the label of the row
// they name in `cell_label`, where the weighing finds them. Without repeats,
// cell j names the row in slot j of the row's block.

// Blocks in row order; a row's label is its own number.
inline void lay_out_in_row_order(const distinct_rows& rows, const double* neighbour,
                                 double* cell_label, row_blocks& blocks) {
  for (int i = 0; i < rows.n; ++i) {
    const double* row_i = rows.row(i);
    blocks.fill(i, rows.size[i], [row_i](int t) { return row_of(row_i[t]); });
    if (rows.size[i] == rows.m) continue;
    const std::size_t first = static_cast<std::size_t>(i) * rows.m;
    for (int j = 0; j < rows.m; ++j) cell_label[first + j] = neighbour[first + j] - 1.0;
  }
}

// Breadth-first order over the graph the rows describe, from each row not
// yet reached, in row order. A row is labelled when first reached, so when
// it leaves the queue every row it names has a label and its block is
// written at once, relabelled. Fills order[label] = row.
inline void lay_out_breadth_first(const distinct_rows& rows, const double* neighbour,
                                  double* cell_label, int* order, row_blocks& blocks) {
  const int n = rows.n;
  const int m = rows.m;
  big_array<int> label(n);
  std::fill(label.data(), label.data() + n, -1);
  std::vector<int> own(m);
  int labelled = 0;
  int head = 0;
  for (int start = 0; start < n; ++start) {
    if (label[start] >= 0) continue;
    label[start] = labelled;
    order[labelled++] = start;
    for (; head < labelled; ++head) {
      const int i = order[head];
      // The queue's next rows lie anywhere in the table, and so do the
      // labels of the rows they name: fetch the rows eight turns early, and
      // the labels once the rows have arrived.
      if (head + 8 < labelled) {
        const char* ahead = reinterpret_cast<const char*>(rows.row(order[head + 8]));
        for (std::size_t line = 0; line < m * sizeof(double); line += 64) {
          QUORLIN_PREFETCH(ahead + line);
        }
      }
      if (head + 4 < labelled) {
        const int soon = order[head + 4];
        const double* row_soon = rows.row(soon);
        for (int t = 0; t < rows.size[soon]; ++t) {
          QUORLIN_PREFETCH(label.data() + row_of(row_soon[t]));
        }
      }
      const double* row_i = rows.row(i);
      for (int t = 0; t < rows.size[i]; ++t) {
        const int q = row_of(row_i[t]);
        if (label[q] < 0) {
          label[q] = labelled;
          order[labelled++] = q;
        }
        own[t] = label[q];
      }
      blocks.fill(head, rows.size[i], [&own](int t) { return own[t]; });
      if (rows.size[i] == m) continue;
      const std::size_t first = static_cast<std::size_t>(i) * m;
      for (int j = 0; j < m; ++j) {
        cell_label[first + j] = label[static_cast<int>(neighbour[first + j]) - 1];
      }
    }
  }
}

}  // namespace quorlin

#endif
