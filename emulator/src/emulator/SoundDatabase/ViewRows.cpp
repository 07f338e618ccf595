#include "emulator/SoundDatabase/ViewRows.h"

#include <algorithm>
#include <unordered_set>

namespace emulator {

namespace {

// Up to this many rows an edit moves the rows behind each; more are merged
// in one pass over the view.
constexpr std::size_t kOneByOne = 16;

}  // namespace

ViewRows::Span ViewRows::Store(std::string_view key) {
  Span span;
  span.offset = keys_.size();
  span.length = key.size();
  keys_.append(key);
  return span;
}

std::size_t ViewRows::Find(std::int64_t row_id) const {
  return static_cast<std::size_t>(std::find(rows_.begin(), rows_.end(), row_id) - rows_.begin());
}

std::size_t ViewRows::LowerBound(std::string_view key) const {
  std::size_t low = 0;
  std::size_t high = spans_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (KeyAt(mid) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void ViewRows::Append(std::string_view key, std::int64_t row_id) {
  if (!spans_.empty() && !(KeyAt(spans_.size() - 1) < key)) {
    PlaceOne(key, row_id);
    return;
  }
  spans_.push_back(Store(key));
  rows_.push_back(row_id);
}

void ViewRows::PlaceOne(std::string_view key, std::int64_t row_id) {
  const std::size_t at = LowerBound(key);
  spans_.insert(spans_.begin() + static_cast<std::ptrdiff_t>(at), Store(key));
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), row_id);
}

bool ViewRows::Erase(const std::vector<std::int64_t>& row_ids) {
  bool any = false;
  if (row_ids.size() <= kOneByOne) {
    for (std::int64_t id : row_ids) {
      const std::size_t at = Find(id);
      if (at == rows_.size()) continue;
      unused_ += spans_[at].length;
      spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(at));
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
      any = true;
    }
  } else {
    const std::unordered_set<std::int64_t> gone(row_ids.begin(), row_ids.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (gone.count(rows_[i])) {
        unused_ += spans_[i].length;
        continue;
      }
      spans_[kept] = spans_[i];
      rows_[kept] = rows_[i];
      ++kept;
    }
    any = kept != rows_.size();
    spans_.resize(kept);
    rows_.resize(kept);
  }
  CompactIfWasteful();
  return any;
}

void ViewRows::Place(std::vector<std::pair<std::string, std::int64_t>> entries) {
  if (entries.size() <= kOneByOne) {
    for (const auto& [key, row] : entries) PlaceOne(key, row);
    return;
  }
  std::sort(entries.begin(), entries.end());
  std::vector<Span> spans;
  std::vector<std::int64_t> rows;
  spans.reserve(spans_.size() + entries.size());
  rows.reserve(rows_.size() + entries.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < spans_.size() || j < entries.size()) {
    if (j == entries.size() || (i < spans_.size() && KeyAt(i) < entries[j].first)) {
      spans.push_back(spans_[i]);
      rows.push_back(rows_[i]);
      ++i;
    } else {
      spans.push_back(Store(entries[j].first));
      rows.push_back(entries[j].second);
      ++j;
    }
  }
  spans_ = std::move(spans);
  rows_ = std::move(rows);
}

void ViewRows::Clear() {
  keys_.clear();
  keys_.shrink_to_fit();
  unused_ = 0;
  spans_.clear();
  rows_.clear();
}

void ViewRows::Reserve(std::size_t rows, std::size_t key_bytes) {
  rows_.reserve(rows);
  spans_.reserve(rows);
  keys_.reserve(key_bytes);
}

void ViewRows::ShrinkToFit() {
  if (rows_.capacity() > rows_.size() + rows_.size() / 4 + 1024) {
    rows_.shrink_to_fit();
    spans_.shrink_to_fit();
  }
  if (keys_.capacity() > keys_.size() + keys_.size() / 4 + 4096) keys_.shrink_to_fit();
}

void ViewRows::AppendPart(const ViewRows& part) {
  const std::size_t shift = keys_.size();
  keys_.append(part.keys_);
  unused_ += part.unused_;
  for (Span span : part.spans_) {
    span.offset = span.offset + shift;
    spans_.push_back(span);
  }
  rows_.insert(rows_.end(), part.rows_.begin(), part.rows_.end());
}

void ViewRows::CompactIfWasteful() {
  if (unused_ * 2 <= keys_.size()) return;
  std::string keys;
  keys.reserve(keys_.size() - unused_);
  for (auto& span : spans_) {
    const std::string_view key(keys_.data() + span.offset, span.length);
    span.offset = keys.size();
    keys.append(key);
  }
  keys_ = std::move(keys);
  unused_ = 0;
}

}  // namespace emulator
