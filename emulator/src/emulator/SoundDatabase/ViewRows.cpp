/*
 * Keeps a view's rows sorted by key in shared blocks, so that a copy is cheap and an edit rewrites
 * only part of the view. A build appends to the last block in place while tail_open_ is set; other
 * edits replace blocks with new ones or get one to change from Own. Positions are looked up in
 * ends_, the running row totals, which Recount must bring up to date after blocks or their row
 * counts change. No block in a view may be empty, because the searches read each block's last key.
 */
#include "emulator/SoundDatabase/ViewRows.h"

#include <algorithm>
#include <unordered_set>

namespace emulator {

namespace {

// Rows a build puts in a block; a block that grows to twice this is split.
constexpr std::size_t kBlockRows = 512;
// Up to this many rows an edit places or takes out one by one; more are
// merged in one pass over the view.
constexpr std::size_t kOneByOne = 16;

}  // namespace

void ViewRows::Block::Add(std::string_view key, std::int64_t row_id) {
  // The offset is taken before the bytes go in: with 4 bytes in keys, a key of 2 bytes gets the
  // span {4, 2}.
  spans.push_back(Span{static_cast<std::uint32_t>(keys.size()), static_cast<std::uint32_t>(key.size())});
  keys.append(key);
  rows.push_back(row_id);
}

// Only the span and the row id go in at the position; the key's bytes go to the end of keys. Key
// bytes may therefore lie in another order than the rows, and must be read through the spans.
void ViewRows::Block::Insert(std::size_t at, std::string_view key, std::int64_t row_id) {
  spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(at),
               Span{static_cast<std::uint32_t>(keys.size()), static_cast<std::uint32_t>(key.size())});
  keys.append(key);
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), row_id);
}

ViewRows::ViewRows(const ViewRows& other) : blocks_(other.blocks_), ends_(other.ends_), size_(other.size_) {
  // Both views now hold the same last block. Left open, the source's next Append would change rows
  // the copy reads.
  other.tail_open_.store(false);
}

ViewRows& ViewRows::operator=(const ViewRows& other) {
  if (this != &other) {
    other.tail_open_.store(false);
    blocks_ = other.blocks_;
    ends_ = other.ends_;
    size_ = other.size_;
    tail_open_.store(false);
  }
  return *this;
}

ViewRows::ViewRows(ViewRows&& other) noexcept
    : blocks_(std::move(other.blocks_)), ends_(std::move(other.ends_)), size_(other.size_) {
  // The block changes hands without being shared, so it may stay open. Clear then resets the
  // source's size and flag, which moving the vectors does not do.
  tail_open_.store(other.tail_open_.load());
  other.Clear();
}

ViewRows& ViewRows::operator=(ViewRows&& other) noexcept {
  if (this != &other) {
    blocks_ = std::move(other.blocks_);
    ends_ = std::move(other.ends_);
    size_ = other.size_;
    tail_open_.store(other.tail_open_.load());
    other.Clear();
  }
  return *this;
}

std::size_t ViewRows::BlockOf(std::size_t index) const {
  // The first end above the index marks the block: with ends 512 and 1024, index 511 gives block 0
  // and index 512 gives block 1.
  return static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), index) - ends_.begin());
}

std::int64_t ViewRows::RowAt(std::size_t index) const {
  const std::size_t b = BlockOf(index);
  return blocks_[b]->rows[index - StartOf(b)];
}

std::optional<std::pair<std::size_t, std::size_t>> ViewRows::Find(std::int64_t row_id) const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const auto& rows = blocks_[b]->rows;
    const auto it = std::find(rows.begin(), rows.end(), row_id);
    if (it != rows.end()) return std::make_pair(b, static_cast<std::size_t>(it - rows.begin()));
  }
  return std::nullopt;
}

std::optional<std::size_t> ViewRows::IndexOf(std::int64_t row_id) const {
  const auto at = Find(row_id);
  if (!at) return std::nullopt;
  return StartOf(at->first) + at->second;
}

std::vector<std::int64_t> ViewRows::RowIds() const {
  std::vector<std::int64_t> ids;
  ids.reserve(size_);
  for (const auto& block : blocks_) ids.insert(ids.end(), block->rows.begin(), block->rows.end());
  return ids;
}

// Only an open last block can be returned as it is; any other is copied first, even if no other
// view holds it. The caller must call Recount if it changes the number of rows.
ViewRows::Block& ViewRows::Own(std::size_t b) {
  const bool tail = b + 1 == blocks_.size() && tail_open_.load();
  const Block& shared = *blocks_[b];
  // The open last block is changed in place until keys of rows gone are
  // half of its bytes; then it is copied too, which drops them.
  if (tail) {
    std::size_t live = 0;
    for (const Span& span : shared.spans) live += span.length;
    // The 4096 spare bytes keep small blocks from being copied often: with 1000 live bytes, keys
    // may grow to 6096 before a copy.
    if (shared.keys.size() <= 2 * live + 4096) return *blocks_[b];
  }
  // The copy keeps only the keys its rows refer to.
  auto copy = std::make_shared<Block>();
  copy->rows = shared.rows;
  copy->spans.reserve(shared.spans.size() + 1);
  for (std::size_t i = 0; i < shared.rows.size(); ++i) {
    const std::string_view key = shared.KeyAt(i);
    copy->spans.push_back(Span{static_cast<std::uint32_t>(copy->keys.size()), static_cast<std::uint32_t>(key.size())});
    copy->keys.append(key);
  }
  blocks_[b] = std::move(copy);
  if (b + 1 == blocks_.size()) tail_open_.store(true);  // the copy is this view's alone
  return *blocks_[b];
}

void ViewRows::Recount() {
  ends_.resize(blocks_.size());
  std::size_t total = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    total += blocks_[b]->rows.size();
    ends_[b] = total;
  }
  size_ = total;
}

void ViewRows::Append(std::string_view key, std::int64_t row_id) {
  if (size_ > 0) {
    const Block& last = *blocks_.back();
    // Blocks are searched by binary search, so a key that is not above the last one cannot go at
    // the end. An equal key takes this way too.
    if (!(last.KeyAt(last.rows.size() - 1) < key)) {
      PlaceOne(key, row_id);
      return;
    }
  }
  // A closed last block may be shared, so a new one is started even when the old one has room.
  if (blocks_.empty() || !tail_open_.load() || blocks_.back()->rows.size() >= kBlockRows) {
    auto block = std::make_shared<Block>();
    block->rows.reserve(kBlockRows);
    block->spans.reserve(kBlockRows);
    block->keys.reserve(kBlockRows * std::max<std::size_t>(key.size(), 16));
    blocks_.push_back(std::move(block));
    // The new block's end starts at the current size, and the increment below then counts its
    // first row.
    ends_.push_back(size_);
    tail_open_.store(true);
  }
  blocks_.back()->Add(key, row_id);
  ++size_;
  ++ends_.back();
}

void ViewRows::PlaceOne(std::string_view key, std::int64_t row_id) {
  if (blocks_.empty()) {
    // With no blocks the size is 0, so Append skips its order check and does not call back here.
    Append(key, row_id);
    return;
  }
  // The first block whose last key is not below the key, else the last.
  std::size_t low = 0;
  std::size_t high = blocks_.size() - 1;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const Block& block = *blocks_[mid];
    if (block.KeyAt(block.rows.size() - 1) < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  Block& block = Own(low);
  // Finds the first row whose key is not below the new one, so a row with an equal key ends up
  // after the new row.
  std::size_t at = 0;
  std::size_t end = block.rows.size();
  while (at < end) {
    const std::size_t mid = at + (end - at) / 2;
    if (block.KeyAt(mid) < key) {
      at = mid + 1;
    } else {
      end = mid;
    }
  }
  block.Insert(at, key, row_id);
  if (block.rows.size() >= 2 * kBlockRows) {
    // Split in two; the first half stays where it was.
    const std::size_t half = block.rows.size() / 2;
    auto second = std::make_shared<Block>();
    for (std::size_t i = half; i < block.rows.size(); ++i) second->Add(block.KeyAt(i), block.rows[i]);
    auto first = std::make_shared<Block>();
    for (std::size_t i = 0; i < half; ++i) first->Add(block.KeyAt(i), block.rows[i]);
    // Must be worked out before the insert below changes the number of blocks. At 1024 rows the
    // halves have 512 each, and the last one counts as full for Append.
    const bool tail = low + 1 == blocks_.size();
    blocks_[low] = std::move(first);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(low) + 1, std::move(second));
    if (tail) tail_open_.store(false);
  }
  Recount();
}

bool ViewRows::Erase(const std::vector<std::int64_t>& row_ids) {
  bool any = false;
  if (row_ids.size() <= kOneByOne) {
    for (std::int64_t id : row_ids) {
      const auto at = Find(id);
      // An id given twice is found only the first time, so the repeat is skipped.
      if (!at) continue;
      Block& block = Own(at->first);
      block.spans.erase(block.spans.begin() + static_cast<std::ptrdiff_t>(at->second));
      block.rows.erase(block.rows.begin() + static_cast<std::ptrdiff_t>(at->second));
      if (block.rows.empty()) {
        // The block before becomes the last one and may be shared, so the flag must not carry over
        // to it.
        if (at->first + 1 == blocks_.size()) tail_open_.store(false);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(at->first));
      }
      Recount();
      any = true;
    }
    return any;
  }
  const std::unordered_set<std::int64_t> gone(row_ids.begin(), row_ids.end());
  std::vector<std::shared_ptr<Block>> kept;
  kept.reserve(blocks_.size());
  for (auto& block : blocks_) {
    const bool touched =
        std::any_of(block->rows.begin(), block->rows.end(), [&](std::int64_t row) { return gone.count(row) > 0; });
    if (!touched) {
      kept.push_back(std::move(block));
      continue;
    }
    any = true;
    // The remaining rows go into a new block, since other views may still hold the old one.
    // Neighbours are not joined, so blocks can end up small.
    auto rest = std::make_shared<Block>();
    for (std::size_t i = 0; i < block->rows.size(); ++i) {
      if (!gone.count(block->rows[i])) rest->Add(block->KeyAt(i), block->rows[i]);
    }
    if (!rest->rows.empty()) kept.push_back(std::move(rest));
  }
  blocks_ = std::move(kept);
  if (any) {
    tail_open_.store(false);
    Recount();
  }
  return any;
}

void ViewRows::Place(std::vector<std::pair<std::string, std::int64_t>> entries) {
  if (entries.size() <= kOneByOne) {
    for (const auto& [key, row] : entries) PlaceOne(key, row);
    return;
  }
  std::sort(entries.begin(), entries.end());
  // One pass over both; blocks no entry falls into are kept as they are,
  // the others are written again into full blocks.
  std::vector<std::shared_ptr<Block>> merged;
  auto out = std::make_shared<Block>();
  const auto close = [&] {
    if (out->rows.empty()) return;
    merged.push_back(std::move(out));
    out = std::make_shared<Block>();
  };
  const auto add = [&](std::string_view key, std::int64_t row) {
    out->Add(key, row);
    if (out->rows.size() >= kBlockRows) close();
  };
  std::size_t j = 0;
  for (auto& block : blocks_) {
    // A block is kept when no entries are left or the next one is not below its last key. With
    // blocks ending at f, m and t and one entry h among many, the f block stays and the m block is
    // rewritten.
    if (j == entries.size() || !(entries[j].first < block->KeyAt(block->rows.size() - 1))) {
      // Rows gathered so far order before the kept block, so they must be written out first, even
      // as a part-filled block.
      close();
      merged.push_back(std::move(block));
      continue;
    }
    for (std::size_t i = 0; i < block->rows.size(); ++i) {
      for (; j < entries.size() && entries[j].first < block->KeyAt(i); ++j) add(entries[j].first, entries[j].second);
      add(block->KeyAt(i), block->rows[i]);
    }
  }
  // What orders after every row goes at the end.
  for (; j < entries.size(); ++j) add(entries[j].first, entries[j].second);
  close();
  blocks_ = std::move(merged);
  // The last block may be one that was kept and is still shared.
  tail_open_.store(false);
  Recount();
}

void ViewRows::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  ends_.clear();
  ends_.shrink_to_fit();
  size_ = 0;
  tail_open_.store(false);
}

void ViewRows::Reserve(std::size_t rows) {
  // Reserves block pointers only, 2 for 1000 rows; Append reserves the rows of each block as it
  // starts it.
  blocks_.reserve(rows / kBlockRows + 1);
  ends_.reserve(rows / kBlockRows + 1);
}

void ViewRows::ShrinkToFit() {
  // Shrinking can move the data, so only a block no other view reads may be shrunk.
  if (!blocks_.empty() && tail_open_.load()) {
    Block& tail = *blocks_.back();
    tail.rows.shrink_to_fit();
    tail.spans.shrink_to_fit();
    tail.keys.shrink_to_fit();
  }
  // Some slack is left alone: 100 blocks are shrunk only when the capacity is above 141.
  if (blocks_.capacity() > blocks_.size() + blocks_.size() / 4 + 16) {
    blocks_.shrink_to_fit();
    ends_.shrink_to_fit();
  }
}

void ViewRows::AppendPart(ViewRows&& part) {
  if (part.size_ == 0) return;
  if (size_ == 0) {
    *this = std::move(part);
    return;
  }
  for (auto& block : part.blocks_) blocks_.push_back(std::move(block));
  // The last block now comes from the part, so the part's flag applies. This view's former last
  // block is no longer last, and Own will copy it before a change.
  tail_open_.store(part.tail_open_.load());
  part.Clear();
  Recount();
}

}  // namespace emulator
