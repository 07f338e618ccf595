#pragma once
// The rows of one database view in view order, each with its order key
// (ViewQuery::KeyOf), kept in step row by row.
//
// The rows lie in blocks of a few hundred, each block with its row ids
// (scanned when a row is looked for by id) and its keys (for placing a row
// by binary search). Blocks are shared between copies and never changed
// once shared: a copy costs a pointer per block, and a change to a copy
// copies only the blocks it touches. So an edit can work out a view's next
// rows beside the ones readers use and swap them in at once, and a view of
// an order kept ready starts as a copy of it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

class ViewRows {
 public:
  ViewRows() = default;
  ViewRows(const ViewRows& other);
  ViewRows& operator=(const ViewRows& other);
  ViewRows(ViewRows&& other) noexcept;
  ViewRows& operator=(ViewRows&& other) noexcept;
  ~ViewRows() = default;

  std::size_t Size() const { return size_; }
  bool Contains(std::int64_t row_id) const { return Find(row_id).has_value(); }
  // Whether both are the same rows, shared block by block (as after a copy
  // that neither side changed since).
  bool SameAs(const ViewRows& other) const { return size_ == other.size_ && blocks_ == other.blocks_; }

  // The row at a position (which must be below Size()).
  std::int64_t RowAt(std::size_t index) const;
  std::optional<std::size_t> IndexOf(std::int64_t row_id) const;
  // Calls f(row_id) for the rows at [begin, end) in order.
  template <typename F>
  void ForEachIn(std::size_t begin, std::size_t end, F f) const {
    if (end > size_) end = size_;
    if (begin >= end) return;
    std::size_t b = BlockOf(begin);
    std::size_t i = begin - StartOf(b);
    for (std::size_t at = begin; at < end; ++b, i = 0) {
      const auto& rows = blocks_[b]->rows;
      for (; i < rows.size() && at < end; ++i, ++at) f(rows[i]);
    }
  }
  // Calls f(row_id, index) for every row, in order.
  template <typename F>
  void ForEach(F f) const {
    std::size_t index = 0;
    for (const auto& block : blocks_) {
      for (std::int64_t row : block->rows) f(row, index++);
    }
  }
  std::vector<std::int64_t> RowIds() const;

  // Adds a row while the view is built; rows should come in key order, and
  // one that does not is placed where its key says.
  void Append(std::string_view key, std::int64_t row_id);
  // Takes the rows out (those not in the view are ignored); true if any was.
  bool Erase(const std::vector<std::int64_t>& row_ids);
  // Places rows by their keys; none of them may be in the view.
  void Place(std::vector<std::pair<std::string, std::int64_t>> entries);
  void Clear();
  // Room for this many rows, before a build appends them.
  void Reserve(std::size_t rows);
  // Gives back room a build reserved and did not use.
  void ShrinkToFit();
  // Adds the rows of a part built apart, which all order after these.
  void AppendPart(ViewRows&& part);

 private:
  struct Span {
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Block {
    std::string keys;
    std::vector<Span> spans;
    std::vector<std::int64_t> rows;

    std::string_view KeyAt(std::size_t i) const {
      return std::string_view(keys.data() + spans[i].offset, spans[i].length);
    }
    void Add(std::string_view key, std::int64_t row_id);
    void Insert(std::size_t at, std::string_view key, std::int64_t row_id);
  };

  std::size_t StartOf(std::size_t block) const { return block == 0 ? 0 : ends_[block - 1]; }
  // The block that holds a position below Size().
  std::size_t BlockOf(std::size_t index) const;
  // The block and the place in it of a row, if it is in the view.
  std::optional<std::pair<std::size_t, std::size_t>> Find(std::int64_t row_id) const;
  // A block of this view's own to change: the shared one is replaced by a copy.
  Block& Own(std::size_t block);
  void PlaceOne(std::string_view key, std::int64_t row_id);
  void Recount();

  std::vector<std::shared_ptr<Block>> blocks_;
  std::vector<std::size_t> ends_;  // rows up to the end of each block
  std::size_t size_ = 0;
  // The last block is this view's alone and a build appends to it in place.
  // A copy shares it, so copying closes it (on both sides).
  mutable std::atomic<bool> tail_open_{false};
};

}  // namespace emulator
