// Sets of row ids as half-open ranges, and range lists read from and written
// to the wire.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/SoundLibrary/SparseSet.h"
#include "support/hex.h"

namespace {

using Oskavel::SparseSet;
using testsupport::Hex;
using testsupport::ToHex;
using Ranges = std::vector<std::int64_t>;

// Takes the values two at a time as [begin, end) and drops an odd last one. It builds through
// AddRange, so the starting sets of the tests below depend on that method too.
SparseSet<std::int64_t> FromRanges(const Ranges& values) {
  SparseSet<std::int64_t> set;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) set.AddRange(values[i], values[i + 1]);
  return set;
}

TEST(SparseSet, AddRangeMergesWhatOverlapsOrTouches) {
  // An end equal to the next begin counts as touching. Adding [3, 12) to [0, 5) and [10, 15)
  // bridges the gap and gives [0, 15), while [6, 10) joins only the range at 10, since id 5 still
  // lies between it and [0, 5).
  const struct {
    Ranges before;
    std::int64_t begin, end;
    Ranges after;
  } cases[] = {
      {{}, 3, 5, {3, 5}},
      {{0, 5}, 5, 8, {0, 8}},
      {{0, 5, 10, 15}, 3, 12, {0, 15}},
      {{0, 5, 10, 15}, 6, 10, {0, 5, 6, 15}},
      {{1, 2, 4, 5, 7, 8}, 0, 10, {0, 10}},
      {{10, 20}, 0, 5, {0, 5, 10, 20}},
      {{10, 20}, 25, 30, {10, 20, 25, 30}},
      {{10, 20}, 12, 15, {10, 20}},
      {{0, 5}, 7, 7, {0, 5}},
      {{0, 5}, 7, 3, {0, 5}},
      {{}, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
  };
  for (const auto& c : cases) {
    auto set = FromRanges(c.before);
    set.AddRange(c.begin, c.end);
    // Comparing boundaries rather than membership also catches neighbours left unmerged, which
    // would contain the same ids.
    EXPECT_EQ(set.Boundaries(), c.after) << "adding [" << c.begin << ", " << c.end << ")";
  }
}

TEST(SparseSet, QueriesWalkTheRanges) {
  // The ids are 10, 11, 20 and 21, so index 2 passes over the two ids of the first range and lands
  // on 20.
  auto set = FromRanges({10, 12, 20, 22});
  EXPECT_EQ(set.Count(), 4);
  EXPECT_EQ(set.GetValueAtIndex(0), 10);
  EXPECT_EQ(set.GetValueAtIndex(2), 20);
  EXPECT_EQ(set.GetValueAtIndex(3), 21);
  // An index outside 0 to Count() - 1 gives 0, which can also be a real id, so the result alone
  // doesn't tell a caller that the index was bad.
  EXPECT_EQ(set.GetValueAtIndex(4), 0);
  EXPECT_EQ(set.GetValueAtIndex(-1), 0);
  EXPECT_TRUE(set.Contains(11));
  EXPECT_FALSE(set.Contains(12));
  EXPECT_FALSE(set.Contains(9));

  auto zero_to_five = FromRanges({0, 5});
  EXPECT_TRUE(zero_to_five.Contains(0));
  EXPECT_FALSE(zero_to_five.Contains(5));
  EXPECT_FALSE(SparseSet<std::int64_t>().Contains(0));

  SparseSet<std::int64_t> single;
  // A half-open range holding the largest value would need an end one past it, which the type
  // cannot represent; the set stays empty.
  single.AddValue(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(single.Count(), 0);
  single.AddValue(7);
  single.AddValue(8);
  single.AddValue(7);
  EXPECT_EQ(single.Boundaries(), (Ranges{7, 9}));
  single.Clear();
  EXPECT_EQ(single.Count(), 0);
}

TEST(SparseSet, ReadsSoundNotificationRangeLists) {
  const struct {
    Ranges wire;
    Ranges set;
  } cases[] = {
      {{5, 8}, {5, 8}},
      {{5, 8, 8, 10}, {5, 10}},
      {{8, 10, 5, 8}, {5, 10}},
      {{7, 7}, {}},
      {{9, 3}, {}},
      {{1, 4, 6}, {1, 4}},
      {{1, 5, 3, 8}, {1, 8}},
      {{10, 12, 11, 20}, {10, 20}},
      {{5, 5, 9}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    UldaProtocolMessage::ServerPublishMessage envelope;
    envelope.set_object_id(1);
    for (auto v : c.wire) envelope.mutable_sound_library_sound_removed()->add_id_range(v);
    UldaProtocolMessage::ServerPublishMessage received;
    ASSERT_TRUE(received.ParseFromString(envelope.SerializeAsString()));

    // No case reaches 100, so any id left over from this range would show up in the boundaries.
    SparseSet<std::int64_t> rows = FromRanges({100, 200});  // emptied by the reader
    Oskavel::SparseSetFromRepeatedField(received.sound_library_sound_removed().id_range(), &rows);
    EXPECT_EQ(rows.Boundaries(), c.set) << "wire " << testing::PrintToString(c.wire);
  }
}

// Checks the reader twice: against AddRange called pair by pair, and against a plain scan of the
// pairs that uses no set, so an error common to both set paths still shows.
TEST(SparseSet, ReadingAListGivesWhatAddingItsPairsOneByOneGives) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(0, 200);
  for (int round = 0; round < 50; ++round) {
    // Lengths run from 0 to 40, so empty lists and lists with an unpaired last value both occur.
    std::vector<std::int32_t> wire(static_cast<std::size_t>(value(random) % 41));
    for (auto& v : wire) v = value(random);
    SparseSet<std::int32_t> added;
    for (std::size_t i = 0; i + 1 < wire.size(); i += 2) added.AddRange(wire[i], wire[i + 1]);
    SparseSet<std::int32_t> read;
    Oskavel::SparseSetFromRepeatedField(wire, &read);
    EXPECT_EQ(read.Boundaries(), added.Boundaries()) << testing::PrintToString(wire);
    // Goes one past the drawn values on both sides; 200 can only be an exclusive end, so it must
    // be absent too.
    for (std::int32_t v = -1; v <= 201; ++v) {
      bool in_a_pair = false;
      for (std::size_t i = 0; i + 1 < wire.size(); i += 2) in_a_pair = in_a_pair || (wire[i] <= v && v < wire[i + 1]);
      ASSERT_EQ(read.Contains(v), in_a_pair) << v << " in " << testing::PrintToString(wire);
    }
  }
}

TEST(SparseSet, WritesAscendingPairs) {
  SparseSet<std::int64_t> rows;
  for (std::int64_t id : {10, 5, 7, 6, 6}) rows.AddValue(id);
  UldaProtocolMessage::DeleteSoundRequest request;
  request.add_id_range(99);  // replaced by the writer
  Oskavel::SparseSetToRepeatedField(rows, request.mutable_id_range());
  // The ids collapse to [5, 8) and [10, 11): tag 0A, four bytes of packed data, then the four
  // boundaries.
  EXPECT_EQ(ToHex(request.SerializeAsString()), "0A 04 05 08 0A 0B");

  // Indexes of a view use 32-bit sets; -1 takes ten bytes on the wire.
  SparseSet<std::int32_t> indexes;
  indexes.AddValue(-1);
  UldaProtocolMessage::GetRowIDOfIndexRequest lookup;
  Oskavel::SparseSetToRepeatedField(indexes, lookup.mutable_index());
  // The set is [-1, 0). The length 0B is eleven: ten bytes for -1, which is sign-extended to 64
  // bits, and one for the end 0.
  EXPECT_EQ(ToHex(lookup.SerializeAsString()), "12 0B FF FF FF FF FF FF FF FF FF 01 00");

  UldaProtocolMessage::GetIndexOfRowIDResponse answer;
  // Mixes single values (tag 10) with a packed run (tag 12); the parser joins them in wire order.
  ASSERT_TRUE(answer.ParseFromString(Hex("10 03 10 05 12 02 05 09 10 07")));  // 3 5 5 9 7
  SparseSet<std::int32_t> read;
  Oskavel::SparseSetFromRepeatedField(answer.index(), &read);
  // [3, 5) and [5, 9) touch and merge, and the unpaired 7 is dropped.
  EXPECT_EQ(read.Boundaries(), (std::vector<std::int32_t>{3, 9}));
}

}  // namespace
