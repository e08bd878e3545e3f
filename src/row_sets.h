// Row sets: the memory that holds each row's distinct neighbours, and the
// sets that count how many of them two rows share.
#ifndef QUORLIN_ROW_SETS_H
#define QUORLIN_ROW_SETS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// A macro, not a function: GCC 12 finds a wrapper function free of effects
// and drops its calls.
#if defined(__GNUC__)
#define QUORLIN_PREFETCH(address) __builtin_prefetch(address)
#else
#define QUORLIN_PREFETCH(address) ((void) (address))
#endif

namespace quorlin {

// Asks Linux to back the 2 MiB pages inside [start, start + bytes) with huge
// pages: one fault instead of 512 when they are first written, and one TLB
// entry when they are read from all over. Only advice: without it, or
// elsewhere, nothing changes but the speed.
inline void advise_huge_pages(void* start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t huge = std::uintptr_t(1) << 21;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void) start;
  (void) bytes;
#endif
}

// An uninitialised array. Large ones start on a 2 MiB boundary and ask Linux
// for huge pages: rows are read from all over them, and with 4 KiB pages
// nearly every such read would also miss the TLB.
template <typename T>
class big_array {
 public:
  explicit big_array(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    const std::size_t huge = std::size_t(1) << 21;
    const std::size_t align = bytes >= huge ? huge : 64;
    raw_.reset(new char[bytes + align]);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw_.get());
    data_ = reinterpret_cast<T*>((at + align - 1) & ~std::uintptr_t(align - 1));
    if (align == huge) advise_huge_pages(data_, bytes);
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t at) { return data_[at]; }
  const T& operator[](std::size_t at) const { return data_[at]; }

 private:
  std::unique_ptr<char[]> raw_;
  T* data_;
};

// Each row's distinct neighbours, 0-based, as one block of `stride` ints:
// the count, the rows, then padding that names row n, which no set holds.
// Every block is scanned to its full width, so the loop that counts shared
// rows has the same length for every row.
class row_blocks {
 public:
  row_blocks(int n, int m)
      : stride_((m + 1 + 7) / 8 * 8), none_(n),
        slot_(static_cast<std::size_t>(n) * stride_) {}

  // Writes row r's block from its count and its first `count` rows.
  template <typename Row>
  void fill(int r, int count, Row row) {
    int* b = &slot_[static_cast<std::size_t>(r) * stride_];
    b[0] = count;
    for (int t = 0; t < count; ++t) b[t + 1] = row(t);
    for (int t = count + 1; t < stride_; ++t) b[t] = none_;
  }

  int size(int r) const { return slot_[static_cast<std::size_t>(r) * stride_]; }
  const int* rows(int r) const { return &slot_[static_cast<std::size_t>(r) * stride_ + 1]; }
  int width() const { return stride_ - 1; }

  // Where row r's block lies, for prefetching.
  const char* start(int r) const {
    return reinterpret_cast<const char*>(&slot_[static_cast<std::size_t>(r) * stride_]);
  }
  std::size_t bytes() const { return stride_ * sizeof(int); }

 private:
  int stride_;
  int none_;
  big_array<int> slot_;
};

// Rows 0..n-1 as one byte each, plus row n that is never marked. A byte,
// not a bit: counting is one load and one add per row.
class row_marks {
 public:
  explicit row_marks(int n) : mark_(static_cast<std::size_t>(n) + 1, 0) {}

  void set(const int* rows, int count, unsigned char on) {
    for (int t = 0; t < count; ++t) mark_[rows[t]] = on;
  }

  int has(int row) const { return mark_[row]; }

  // Four sums, so that the loads do not wait on one chain of adds.
  int count(const int* rows, int width) const {
    int a = 0, b = 0, c = 0, d = 0;
    int t = 0;
    for (; t + 4 <= width; t += 4) {
      a += mark_[rows[t]];
      b += mark_[rows[t + 1]];
      c += mark_[rows[t + 2]];
      d += mark_[rows[t + 3]];
    }
    for (; t < width; ++t) a += mark_[rows[t]];
    return a + b + c + d;
  }

 private:
  std::vector<unsigned char> mark_;
};

// A set of rows 0..n-1, one bit each: small enough to stay in cache for
// millions of rows, and tested without branches.
class row_bits {
 public:
  explicit row_bits(int n) : word_(static_cast<std::size_t>(n) / 64 + 1, 0) {}

  int count(int k) const { return (word_[k >> 6] >> (k & 63)) & 1; }

  bool insert(int k) {
    const std::uint64_t bit = std::uint64_t(1) << (k & 63);
    const bool fresh = (word_[k >> 6] & bit) == 0;
    word_[k >> 6] |= bit;
    return fresh;
  }

  // Empties k's whole word: callers reset every member.
  void reset(int k) { word_[k >> 6] = 0; }

  // The interface of row_marks, for rows weighed in row order: their marks
  // are read from all over, and a bit a row keeps them in cache.
  void set(const int* rows, int count, unsigned char on) {
    for (int t = 0; t < count; ++t) {
      if (on) {
        insert(rows[t]);
      } else {
        reset(rows[t]);
      }
    }
  }

  int count(const int* rows, int width) const {
    int a = 0, b = 0;
    int t = 0;
    for (; t + 2 <= width; t += 2) {
      a += count(rows[t]);
      b += count(rows[t + 1]);
    }
    if (t < width) a += count(rows[t]);
    return a + b;
  }

 private:
  std::vector<std::uint64_t> word_;
};

// Open-addressing set of doubles, kept below a quarter full so that almost
// every lookup ends at its first slot. Values of valid cells are positive,
// so -1 marks a free slot.
class value_table {
 public:
  explicit value_table(int width) {
    std::size_t size = 4;
    int bits = 2;
    while (size < 4 * static_cast<std::size_t>(width)) {
      size *= 2;
      ++bits;
    }
    slot_.assign(size, -1.0);
    filled_.reserve(width);
    mask_ = size - 1;
    shift_ = 64 - bits;
  }

  bool insert(double x) {
    const std::size_t h = find(x);
    if (slot_[h] == x) return false;
    slot_[h] = x;
    filled_.push_back(h);
    return true;
  }

  bool contains(double x) const { return slot_[find(x)] == x; }

  void clear() {
    for (std::size_t h : filled_) slot_[h] = -1.0;
    filled_.clear();
  }

 private:
  // Slot holding x, or the free slot where x belongs.
  std::size_t find(double x) const {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::size_t h = (bits * 0x9E3779B97F4A7C15ull) >> shift_;
    while (slot_[h] != x && slot_[h] != -1.0) h = (h + 1) & mask_;
    return h;
  }

  std::vector<double> slot_;
  std::vector<std::size_t> filled_;
  std::size_t mask_;
  int shift_;
};

// 0-based row of a valid value.
inline int row_of(double valid) { return static_cast<int>(valid - 1.0); }

// One row's distinct values at a time, for rows of any values. Equal values
// name equal rows, so a row whose distinct values all name different rows is
// held as one value per named row, behind one bit per row that keeps most
// lookups in cache. Rows where two values name one row (3 and 3.5) are rare
// and go to the table.
class value_set {
 public:
  value_set(int n, int m) : named_(n), held_(n), table_(m), by_row_(true) {}

  void load(const double* x, int size) {
    by_row_ = true;
    for (int t = 0; t < size && by_row_; ++t) {
      const int q = row_of(x[t]);
      by_row_ = named_.insert(q);
      held_[q] = x[t];
    }
    if (!by_row_) {
      for (int t = 0; t < size; ++t) named_.reset(row_of(x[t]));
      for (int t = 0; t < size; ++t) table_.insert(x[t]);
    }
  }

  int count(double x) const {
    if (!by_row_) return table_.contains(x);
    const int q = row_of(x);
    return named_.count(q) && held_[q] == x;
  }

  void clear(const double* x, int size) {
    if (by_row_) {
      for (int t = 0; t < size; ++t) named_.reset(row_of(x[t]));
    } else {
      table_.clear();
    }
  }

 private:
  row_bits named_;
  std::vector<double> held_;
  value_table table_;
  bool by_row_;
};

}  // namespace quorlin

#endif
