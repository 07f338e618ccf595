#pragma once
// Edits of a parent's ordered child list as the instrument's child-list
// notifications describe them. Every index taken from a notification is
// checked against the list: an edit never reaches outside it.
//
// The edits work on a list of plain object ids, or on a list of entries of a
// type with a member `id` whose other members value-initialise to "not
// materialised" (see ChildEntryTraits).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace UldaProtocolMessage {
class ServerPublishMessage;
}

namespace Oskavel {

using ObjectId = std::int64_t;

template <class Entry>
struct ChildEntryTraits {
  static ObjectId Id(const Entry& entry) { return entry.id; }
  static Entry FromId(ObjectId id) {
    Entry entry{};
    entry.id = id;
    return entry;
  }
};

template <>
struct ChildEntryTraits<ObjectId> {
  static ObjectId Id(ObjectId id) { return id; }
  static ObjectId FromId(ObjectId id) { return id; }
};

// Inserts id at index; the entries from index on move up by one. Nothing
// happens when the list already holds the id; a negative index, or one not
// below the length, appends. Returns the position the id went to, or -1
// when it was not inserted.
template <class Entry>
std::int64_t InsertChildId(std::vector<Entry>& children, std::int64_t index, ObjectId id) {
  using Traits = ChildEntryTraits<Entry>;
  for (const Entry& entry : children) {
    if (Traits::Id(entry) == id) return -1;
  }
  if (index < 0 || static_cast<std::uint64_t>(index) >= children.size()) {
    children.push_back(Traits::FromId(id));
    return static_cast<std::int64_t>(children.size()) - 1;
  }
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(index), Traits::FromId(id));
  return index;
}

// Inserts ids[k] at start + k for k = 0, 1, ... in order (InsertChildId rules).
template <class Entry, class Ids>
void InsertChildIds(std::vector<Entry>& children, std::int32_t start, const Ids& ids) {
  std::int64_t index = start;  // wide, so that start + k cannot overflow
  for (const auto& id : ids) {
    InsertChildId(children, index++, static_cast<ObjectId>(id));
  }
}

// The part of a list of num_children entries that a removal of count entries
// from start touches: none when count is below 1, start is negative or start
// is not below the length; a range reaching past the end is cut there.
struct ChildRange {
  std::size_t start;
  std::size_t count;
};
std::optional<ChildRange> ChildRemovalRange(std::size_t num_children, std::int32_t start, std::int32_t count);

// Removes the entries of ChildRemovalRange and hands them back in order, so
// that the caller can unhook them after the list is consistent again. An empty
// result means that nothing was removed.
template <class Entry>
std::vector<Entry> RemoveChildEntries(std::vector<Entry>& children, std::int32_t start, std::int32_t count) {
  std::vector<Entry> removed;
  const auto range = ChildRemovalRange(children.size(), start, count);
  if (!range) return removed;
  const auto first = children.begin() + static_cast<std::ptrdiff_t>(range->start);
  const auto last = first + static_cast<std::ptrdiff_t>(range->count);
  removed.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  children.erase(first, last);
  return removed;
}

// Rebuilds the list in a new order: index[i] is the new position of the entry
// at position i. The new list has the old length; an entry of index that is
// not a position of the list is skipped (its child is dropped), and positions
// that no entry names become empty entries (id 0). Two entries naming the same
// position: the later one wins.
template <class Entry, class Indexes>
void RearrangeChildren(std::vector<Entry>& children, const Indexes& index) {
  using Traits = ChildEntryTraits<Entry>;
  const std::size_t length = children.size();
  std::vector<Entry> rearranged;
  rearranged.reserve(length);
  for (std::size_t i = 0; i < length; ++i) rearranged.push_back(Traits::FromId(0));
  std::size_t i = 0;
  for (auto it = index.begin(); it != index.end() && i < length; ++it, ++i) {
    const std::int64_t to = *it;
    if (to < 0 || static_cast<std::uint64_t>(to) >= length) continue;
    rearranged[static_cast<std::size_t>(to)] = std::move(children[i]);
  }
  children.swap(rearranged);
}

// Whether index names every position of a list of `length` entries exactly
// once, as a rearrangement of that list must.
template <class Indexes>
bool IsChildPermutation(std::size_t length, const Indexes& index) {
  if (static_cast<std::size_t>(index.size()) != length) return false;
  std::vector<bool> taken(length, false);
  for (const auto& to : index) {
    const std::int64_t position = to;
    if (position < 0 || static_cast<std::uint64_t>(position) >= length || taken[static_cast<std::size_t>(position)]) {
      return false;
    }
    taken[static_cast<std::size_t>(position)] = true;
  }
  return true;
}

// Where a child-changed notification lands: outside the list (ignored), on
// the entry that already holds the new id (the same child, its content
// replaced), or on an entry that now takes another child.
enum class ChildChangeKind { kOutOfRange, kSameChild, kNewChild };

template <class Entry>
ChildChangeKind ClassifyChildChange(const std::vector<Entry>& children, std::int32_t index, ObjectId new_id) {
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return ChildChangeKind::kOutOfRange;
  return ChildEntryTraits<Entry>::Id(children[static_cast<std::size_t>(index)]) == new_id
             ? ChildChangeKind::kSameChild
             : ChildChangeKind::kNewChild;
}

// Applies one child-list notification (child added, removed, rearranged or
// changed) to a list of child ids. True when the notification is one of these
// and the list took it, that is when the parent's observers are to be told;
// false for every other case and for a removal or change outside the list.
bool ApplyChildListNotification(std::vector<ObjectId>& children,
                                const UldaProtocolMessage::ServerPublishMessage& message);

}  // namespace Oskavel
