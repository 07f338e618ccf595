// A notification frame as the "Client" thread reads it, then the readers its
// listeners apply: child-list edits on plain ids and on entries, sound id
// ranges into sparse sets, the value rules, the date mapping of SetDateTime.
#include <algorithm>
#include <vector>

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Notification/ChildList.h"
#include "Oskavel/Notification/NotificationParsing.h"
#include "Oskavel/Parameter/ValueReading.h"
#include "Oskavel/Session/SetDateTime.h"
#include "Oskavel/SoundLibrary/SparseSet.h"
#include "fuzz/fuzz_support.h"

// Parses the input as one server message and drops it if that fails. A parsed message goes to
// EditChildren whatever its type, and then a second switch sends sound id ranges to ReadRanges and
// a changed value through the comparison, written form and conversions. Nothing is kept from one
// input to the next. A broken rule aborts through FUZZ_CHECK, while calls whose result is dropped
// only have to return.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

namespace {

namespace pm = UldaProtocolMessage;
using Oskavel::ObjectId;

struct Entry {
  ObjectId id = 0;
  int materialised = 0;
};

// Ids 100 to 107, distinct and ascending. The rearrange check compares a sorted list with this one
// directly, so the order here matters.
std::vector<ObjectId> SomeChildren() {
  std::vector<ObjectId> ids;
  for (ObjectId id = 100; id < 108; ++id) ids.push_back(id);
  return ids;
}

template <typename Ranges>
void ReadRanges(const Ranges& ranges) {
  Oskavel::SparseSet<std::int64_t> set;
  Oskavel::SparseSetFromRepeatedField(ranges, &set);
  const auto& b = set.Boundaries();
  FUZZ_CHECK(b.size() % 2 == 0);
  // Sorted, non-empty, neither overlapping nor touching.
  for (std::size_t i = 1; i < b.size(); ++i) FUZZ_CHECK(b[i - 1] < b[i]);
  const std::int64_t count = set.Count();
  // An empty set has no index 0 or count - 1 to ask for.
  if (count > 0) {
    const std::int64_t first = set.GetValueAtIndex(0);
    FUZZ_CHECK(set.Contains(first));
    FUZZ_CHECK(set.Contains(set.GetValueAtIndex(count - 1)));
  }
  // Written and read again, the set stays what it was.
  std::vector<std::int64_t> written;
  // Offers the two calls the writer makes on a repeated field, so that a plain vector can take the
  // ranges and be read back below.
  struct Sink {
    std::vector<std::int64_t>* out;
    void Clear() { out->clear(); }
    void Add(std::int64_t v) { out->push_back(v); }
  } sink{&written};
  Oskavel::SparseSetToRepeatedField(set, &sink);
  Oskavel::SparseSet<std::int64_t> again;
  Oskavel::SparseSetFromRepeatedField(written, &again);
  FUZZ_CHECK(again.Boundaries() == set.Boundaries());
  // The 32-bit reading that view indexes use.
  Oskavel::SparseSet<int> narrow;
  Oskavel::SparseSetFromRepeatedField(ranges, &narrow);
}

// Applies the same edit to two separate copies of the eight children: plain ids through the one
// general call, entries through the function for each message type.
void EditChildren(const pm::ServerPublishMessage& message) {
  std::vector<ObjectId> ids = SomeChildren();
  Oskavel::ApplyChildListNotification(ids, message);

  std::vector<Entry> entries;
  for (ObjectId id : SomeChildren()) entries.push_back(Entry{id, 1});
  switch (message.server_message_type_case()) {
    case pm::ServerPublishMessage::kObjectChildAdded: {
      const auto& added = message.object_child_added();
      const std::size_t before = entries.size();
      Oskavel::InsertChildIds(entries, added.start_index(), added.child_object_id());
      // An upper bound only, since the start index comes from the input: with 3 ids in the
      // message, the 8 entries may grow to at most 11.
      FUZZ_CHECK(entries.size() <= before + static_cast<std::size_t>(added.child_object_id_size()));
      break;
    }
    case pm::ServerPublishMessage::kObjectChildDeleted: {
      const auto& removed = message.object_child_deleted();
      const std::size_t before = entries.size();
      const auto gone = Oskavel::RemoveChildEntries(entries, removed.start_index(), removed.num_objects());
      // Removed entries are handed back, so none may vanish or appear twice: if 2 come back, 6
      // must remain, whatever range was asked for.
      FUZZ_CHECK(gone.size() + entries.size() == before);
      break;
    }
    case pm::ServerPublishMessage::kObjectChildRearranged: {
      const auto& index = message.object_child_rearranged().index();
      const bool permutation = Oskavel::IsChildPermutation(entries.size(), index);
      const std::size_t before = entries.size();
      Oskavel::RearrangeChildren(entries, index);
      FUZZ_CHECK(entries.size() == before);
      // The size alone would miss one id doubled and another lost, so after a true permutation the
      // sorted ids must again be 100 to 107.
      if (permutation) {
        std::vector<ObjectId> sorted;
        for (const auto& entry : entries) sorted.push_back(entry.id);
        std::sort(sorted.begin(), sorted.end());
        FUZZ_CHECK(sorted == SomeChildren());
      }
      break;
    }
    case pm::ServerPublishMessage::kObjectChildChanged: {
      const auto& changed = message.object_child_changed();
      Oskavel::ClassifyChildChange(entries, changed.child_index(), changed.new_child_object_id());
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pm::ServerPublishMessage message;
  if (!Oskavel::ParseNotification(data, size, &message)) return 0;
  EditChildren(message);
  switch (message.server_message_type_case()) {
    case pm::ServerPublishMessage::kSoundLibrarySoundAdded:
      ReadRanges(message.sound_library_sound_added().id_range());
      break;
    case pm::ServerPublishMessage::kSoundLibrarySoundRemoved:
      ReadRanges(message.sound_library_sound_removed().id_range());
      break;
    case pm::ServerPublishMessage::kSoundLibrarySoundChanged:
      ReadRanges(message.sound_library_sound_changed().id_range());
      break;
    case pm::ServerPublishMessage::kObjectValueChanged: {
      const auto& value = message.object_value_changed().value();
      // Must hold for every value, so a NaN has to equal itself here, which a plain float
      // comparison would deny.
      FUZZ_CHECK(Oskavel::ValuesEqual(value, value));
      const auto written = Oskavel::WrittenForm(value);
      // Taking the written form a second time must change nothing. The comparison is not with the
      // original value, which the first pass may alter.
      FUZZ_CHECK(Oskavel::ValuesEqual(Oskavel::WrittenForm(written), written));
      Oskavel::ValueAsInt(value);
      Oskavel::ValueAsFloat(value);
      break;
    }
    default:
      break;
  }
  // Any 64-bit time, as the object id carries one here.
  pm::SetDateTimeRequest request;
  Oskavel::FillSetDateTimeRequest(message.object_id(), &request);
  return 0;
}
