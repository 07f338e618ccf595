#pragma once
// The rows of one database view in view order, each with its order key
// (ViewQuery::KeyOf), kept in step row by row. Parallel arrays: the row ids
// (scanned when a row is looked for by id, eight bytes a row) and where each
// key lies in one buffer of key bytes (for placing a row by binary search).
// A view is built in one pass from rows that arrive in order; an edit moves
// the rows after the ones it touches, or for many rows merges them in one
// pass. Keys of rows that left stay in the buffer until they are half of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

class ViewRows {
 public:
  std::size_t Size() const { return rows_.size(); }
  std::size_t KeyBytes() const { return keys_.size(); }
  bool Contains(std::int64_t row_id) const { return Find(row_id) != rows_.size(); }

  // The row at a position (which must be below Size()).
  std::int64_t RowAt(std::size_t index) const { return rows_[index]; }
  std::optional<std::size_t> IndexOf(std::int64_t row_id) const {
    const std::size_t at = Find(row_id);
    if (at == rows_.size()) return std::nullopt;
    return at;
  }
  // Calls f(row_id) for the rows at [begin, end) in order.
  template <typename F>
  void ForEachIn(std::size_t begin, std::size_t end, F f) const {
    for (std::size_t i = begin; i < end && i < rows_.size(); ++i) f(rows_[i]);
  }
  // Calls f(row_id, index) for every row, in order.
  template <typename F>
  void ForEach(F f) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) f(rows_[i], i);
  }
  const std::vector<std::int64_t>& RowIds() const { return rows_; }

  // Adds a row while the view is built; rows should come in key order, and
  // one that does not is placed where its key says.
  void Append(std::string_view key, std::int64_t row_id);
  // Takes the rows out (those not in the view are ignored); true if any was.
  bool Erase(const std::vector<std::int64_t>& row_ids);
  // Places rows by their keys; none of them may be in the view.
  void Place(std::vector<std::pair<std::string, std::int64_t>> entries);
  void Clear();
  // Room for this many rows and key bytes, before a build appends them.
  void Reserve(std::size_t rows, std::size_t key_bytes);
  // Gives back room a build reserved and did not use.
  void ShrinkToFit();
  // Adds the rows of a part built apart, which all order after these.
  void AppendPart(const ViewRows& part);

 private:
  // Where a key lies in keys_: 40 bits of offset, 24 of length.
  struct Span {
    std::uint64_t offset : 40;
    std::uint64_t length : 24;
  };

  std::string_view KeyAt(std::size_t index) const {
    return std::string_view(keys_.data() + spans_[index].offset, spans_[index].length);
  }
  Span Store(std::string_view key);
  std::size_t Find(std::int64_t row_id) const;
  std::size_t LowerBound(std::string_view key) const;
  void PlaceOne(std::string_view key, std::int64_t row_id);
  void CompactIfWasteful();

  std::string keys_;
  std::size_t unused_ = 0;  // bytes of keys_ no row refers to
  std::vector<Span> spans_;
  std::vector<std::int64_t> rows_;
};

}  // namespace emulator
