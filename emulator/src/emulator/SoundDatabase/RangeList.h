#pragma once
// Range lists as the sound-library messages carry them: values read in
// pairs (begin, end), each the half-open range [begin, end). A pair whose end
// is not above its begin names nothing, a last value without partner is
// ignored, pairs may come in any order and overlap.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace emulator {

template <typename T>
using Ranges = std::vector<std::pair<T, T>>;  // sorted, disjoint, not touching

// Sorting first keeps a request of many pairs at n log n.
template <typename T, typename Values>
Ranges<T> ReadRanges(const Values& values) {
  Ranges<T> pairs;
  const int count = values.size();
  for (int i = 0; i + 1 < count; i += 2) {
    const T begin = static_cast<T>(values.Get(i));
    const T end = static_cast<T>(values.Get(i + 1));
    if (begin < end) pairs.emplace_back(begin, end);
  }
  std::sort(pairs.begin(), pairs.end());
  Ranges<T> merged;
  for (const auto& p : pairs) {
    if (!merged.empty() && p.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, p.second);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

// Number of values the ranges cover.
template <typename T>
std::uint64_t CountOf(const Ranges<T>& ranges) {
  std::uint64_t total = 0;
  for (const auto& r : ranges) total += static_cast<std::uint64_t>(r.second) - static_cast<std::uint64_t>(r.first);
  return total;
}

// Writes ascending distinct values as one pair per run of consecutive values.
template <typename T, typename Field>
void WriteRunsAsRanges(const std::vector<T>& sortedValues, Field* out) {
  std::size_t i = 0;
  while (i < sortedValues.size()) {
    std::size_t j = i + 1;
    while (j < sortedValues.size() && sortedValues[j] == sortedValues[j - 1] + 1) ++j;
    out->Add(sortedValues[i]);
    out->Add(sortedValues[j - 1] + 1);
    i = j;
  }
}

}  // namespace emulator
