#pragma once
// A set of integers kept as sorted half-open ranges, and its wire form: a
// repeated number field read as consecutive (begin, end) pairs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace Oskavel {

template <typename T>
class SparseSet {
 public:
  using value_type = T;

  // Adds the single value v. The largest value of T has no end and is not added.
  void AddValue(T v) {
    if (v == std::numeric_limits<T>::max()) return;
    AddRange(v, static_cast<T>(v + 1));
  }

  // Unites [begin, end) with the set; nothing when end is not above begin.
  // Ranges that overlap or touch the new one are merged with it.
  void AddRange(T begin, T end) {
    if (!(begin < end)) return;
    // First range that ends at or after begin (touching counts).
    const std::size_t lo = FirstRange([&](std::size_t k) { return !(boundaries_[2 * k + 1] < begin); });
    // One past the last range that starts at or before end.
    const std::size_t hi = FirstRange([&](std::size_t k) { return end < boundaries_[2 * k]; });
    if (lo < hi) {
      begin = std::min(begin, boundaries_[2 * lo]);
      end = std::max(end, boundaries_[2 * hi - 1]);
    }
    auto first = boundaries_.begin() + static_cast<std::ptrdiff_t>(2 * lo);
    auto last = boundaries_.begin() + static_cast<std::ptrdiff_t>(2 * hi);
    first = boundaries_.erase(first, last);
    const T pair[2] = {begin, end};
    boundaries_.insert(first, pair, pair + 2);
  }

  // Replaces the set with the union of the given ranges, which may come in
  // any order and overlap; empty ones add nothing. Sorting first keeps many
  // ranges at n log n.
  void Assign(std::vector<std::pair<T, T>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    boundaries_.clear();
    for (const auto& [begin, end] : ranges) {
      if (!(begin < end)) continue;
      if (!boundaries_.empty() && !(boundaries_.back() < begin)) {
        boundaries_.back() = std::max(boundaries_.back(), end);
      } else {
        boundaries_.push_back(begin);
        boundaries_.push_back(end);
      }
    }
  }

  bool Contains(T v) const {
    // Inside a range when an odd number of boundaries lie at or below v.
    const auto above = std::upper_bound(boundaries_.begin(), boundaries_.end(), v);
    return (above - boundaries_.begin()) % 2 == 1;
  }

  // Calls f(begin, end) for each range, ascending.
  template <typename F>
  void ForEachRange(F f) const {
    for (std::size_t i = 0; i + 1 < boundaries_.size(); i += 2) f(boundaries_[i], boundaries_[i + 1]);
  }

  // Number of values in the set.
  std::int64_t Count() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i + 1 < boundaries_.size(); i += 2) total += Width(i);
    return static_cast<std::int64_t>(total);
  }

  // The n-th value in ascending order, counting from 0; 0 when n is not below Count().
  T GetValueAtIndex(std::int64_t n) const {
    if (n < 0) return T(0);
    std::uint64_t left = static_cast<std::uint64_t>(n);
    for (std::size_t i = 0; i + 1 < boundaries_.size(); i += 2) {
      const std::uint64_t width = Width(i);
      if (left < width) {
        return static_cast<T>(static_cast<std::uint64_t>(boundaries_[i]) + left);
      }
      left -= width;
    }
    return T(0);
  }

  void Clear() { boundaries_.clear(); }

  // The boundaries in order: element 2k begins range k, element 2k + 1 is the
  // first value after it.
  const std::vector<T>& Boundaries() const { return boundaries_; }

 private:
  // The first range index k for which pred(k) holds, pred being false
  // before some index and true from it on; the range count when none.
  template <typename Pred>
  std::size_t FirstRange(Pred pred) const {
    std::size_t lo = 0, hi = boundaries_.size() / 2;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (pred(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }

  std::uint64_t Width(std::size_t i) const {
    return static_cast<std::uint64_t>(boundaries_[i + 1]) - static_cast<std::uint64_t>(boundaries_[i]);
  }

  std::vector<T> boundaries_;
};

// Reads a range list into *set, which is emptied first. Values are taken in
// pairs (begin, end); a pair whose end is not above its begin adds nothing,
// and a last value without a partner is ignored. Pairs may come in any order
// and may overlap. Works on any sequence of numbers (a protobuf repeated
// field, a vector).
template <typename Values, typename T>
void SparseSetFromRepeatedField(const Values& values, SparseSet<T>* set) {
  const auto count = static_cast<std::size_t>(values.size());
  std::vector<std::pair<T, T>> ranges;
  ranges.reserve(count / 2);
  auto it = values.begin();
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    const T begin = static_cast<T>(*it++);
    const T end = static_cast<T>(*it++);
    ranges.emplace_back(begin, end);
  }
  set->Assign(std::move(ranges));
}

// Writes the ranges of a set as a range list into *values, which is emptied first.
template <typename T, typename Values>
void SparseSetToRepeatedField(const SparseSet<T>& set, Values* values) {
  values->Clear();
  const auto& b = set.Boundaries();
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    values->Add(b[i]);
    values->Add(std::max(b[i], b[i + 1]));
  }
}

}  // namespace Oskavel
