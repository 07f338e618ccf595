#pragma once
// Range lists as the sound-library messages carry them: values read in
// pairs (begin, end), each the half-open range [begin, end). A pair whose end
// is not above its begin names nothing, a last value without partner is
// ignored, pairs may come in any order and overlap.
#include <cstdint>
#include <vector>

#include "Oskavel/SoundLibrary/SparseSet.h"

namespace emulator {

// Reads a range list (see Oskavel::SparseSetFromRepeatedField).
template <typename T, typename Values>
Oskavel::SparseSet<T> ReadRanges(const Values& values) {
  Oskavel::SparseSet<T> set;
  Oskavel::SparseSetFromRepeatedField(values, &set);
  return set;
}

// Writes ascending distinct values as one pair per run of consecutive values.
template <typename T, typename Field>
void WriteRunsAsRanges(const std::vector<T>& sorted_values, Field* out) {
  std::size_t i = 0;
  while (i < sorted_values.size()) {
    std::size_t j = i + 1;
    while (j < sorted_values.size() && sorted_values[j] == sorted_values[j - 1] + 1) ++j;
    out->Add(sorted_values[i]);
    out->Add(sorted_values[j - 1] + 1);
    i = j;
  }
}

}  // namespace emulator
