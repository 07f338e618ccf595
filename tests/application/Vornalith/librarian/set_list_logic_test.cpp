// The set-list editor's table arithmetic and stored form, without a
// display: every slot edit as a table of cases over a set list whose slot i
// holds performance "P<i+1>" (shown by its grid title), the ends of the
// table, moves of several slots, and sets lists whose stored form is wrong.
#include <gtest/gtest.h>

#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/ApplicationConstants.h"
#include "librarian/SetListDocument.h"

namespace {

namespace v = Oskavel::Vornalith;

// Packs the low 16 bits of n big-endian into the last two bytes, so numbers from 0 to 65535 give
// distinct UUIDs. For n = 1001, byte 14 is 3 and byte 15 is 233, since 3 * 256 + 233 = 1001.
Poco::UUID UuidOf(int n) {
  std::string bytes(16, '\0');
  bytes[0] = 0x11;
  bytes[15] = static_cast<char>(n);
  bytes[14] = static_cast<char>(n >> 8);
  Poco::UUID uuid;
  Oskavel::UuidFromBytes(bytes, &uuid);
  return uuid;
}

// Derives the UUID from the digits after the first letter, so equal names give equal entries.
// "P200" becomes UuidOf(200), while a leading "C" adds 1000 to match Clip: "C2" becomes
// UuidOf(1002). The name needs a letter followed by a number, because std::stoi throws when it
// finds no digits.
v::SetListSlotEntry Perf(const std::string& name) {
  const int n = name.size() > 1 && name[0] == 'C' ? 1000 + std::stoi(name.substr(1)) : std::stoi(name.substr(1));
  return {juce::String(name), UuidOf(n)};
}

// Slot i holds the performance named after its title: "A1" ... "D16".
v::SetListTable Cells() {
  v::SetListTable table;
  // UUID numbers run from 1 to 64, one above the slot index, so no two slots hold equal entries
  // and a misplaced slot shows up in a comparison.
  for (int i = 0; i < v::kSetListSlotCount; ++i) table[static_cast<std::size_t>(i)] = {v::SlotTitle(i), UuidOf(i + 1)};
  return table;
}

// Entries are named C1 to Cn with UUID numbers from 1001 up, clear of the 1 to 64 used by Cells.
// The names do coincide with the grid titles of the third row, so a window compared by name should
// stay out of that row when a clipboard is involved.
std::vector<v::SetListSlotEntry> Clip(int n) {
  std::vector<v::SetListSlotEntry> clip;
  for (int k = 0; k < n; ++k) clip.push_back({"C" + juce::String(k + 1), UuidOf(1000 + k + 1)});
  return clip;
}

// The names of slots [from, to), "-" for an empty slot.
std::vector<std::string> Names(const v::SetListTable& table, int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i < to; ++i) {
    const v::SetListSlotEntry& e = table[static_cast<std::size_t>(i)];
    // Emptiness is decided on the whole entry, name and UUID together, so a slot that merely
    // shares the init name would be listed under that name instead of "-".
    names.push_back(e == v::InitSlotEntry() ? "-" : e.name.toStdString());
  }
  return names;
}

// One row of a table. The edit is already computed when the row is built, and expected lists the
// names in slots [from, to) of its result. The rows are filled by position, so the field order
// here must match them.
struct EditCase {
  std::string what;
  v::SlotEdit edit;
  int from, to;
  std::vector<std::string> expected;
  int first, count;
  std::string name;
  bool record;
};

// The table is compared even for an edit that should not be recorded, which proves that a no-op
// left the looked-at slots alone.
void Check(const EditCase& c) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(Names(c.edit.table, c.from, c.to), c.expected);
  EXPECT_EQ(c.edit.record, c.record);
  // Without a record, first, count and name are not compared, so their values in such rows carry
  // no expectation.
  if (!c.record) return;
  EXPECT_EQ(c.edit.first, c.first);
  EXPECT_EQ(c.edit.count, c.count);
  EXPECT_EQ(c.edit.name.toStdString(), c.name);
}

// Inserting goes before the lowest selected slot: with A2 and A6 selected the clips land at A2.
// The count reported for insert and paste is the clipboard's size, not the number that fitted, so
// three clips at D16 give 3 though one is kept. Cuts and deletes report 0 and 0. The wording turns
// plural with the number of entries or selected slots.
TEST(SetListSlotsTest, CommandEditsPlaceTheClipboardAndEmptySlots) {
  const v::SetListTable cells = Cells();
  const std::vector<EditCase> cases = {
      {"insert 2 before A2", v::InsertBeforeEdit(cells, {1, 5}, Clip(2)), 0, 5, {"A1", "C1", "C2", "A2", "A3"}, 1, 2,
       "Insert Slots", true},
      {"insert 2 before A2: the last two fall off", v::InsertBeforeEdit(cells, {1}, Clip(2)), 61, 64,
       {"D12", "D13", "D14"}, 1, 2, "Insert Slots", true},
      {"insert 3 before D16 keeps the first only", v::InsertBeforeEdit(cells, {63}, Clip(3)), 62, 64, {"D15", "C1"},
       63, 3, "Insert Slots", true},
      {"insert 1 before D16 replaces D16", v::InsertBeforeEdit(cells, {63}, Clip(1)), 62, 64, {"D15", "C1"}, 63, 1,
       "Insert Slot", true},
      {"insert with an empty clipboard", v::InsertBeforeEdit(cells, {3}, {}), 0, 4, {"A1", "A2", "A3", "A4"}, 0, 0, "",
       false},
      {"insert with nothing selected", v::InsertBeforeEdit(cells, {}, Clip(1)), 0, 2, {"A1", "A2"}, 0, 0, "", false},
      {"paste 2 at B1 overwrites", v::PasteEdit(cells, {16}, Clip(2)), 15, 19, {"A16", "C1", "C2", "B3"}, 16, 2,
       "Paste Slots", true},
      {"paste 3 at D16 drops two", v::PasteEdit(cells, {63}, Clip(3)), 61, 64, {"D14", "D15", "C1"}, 63, 3,
       "Paste Slots", true},
      {"paste of what is there records nothing", v::PasteEdit(cells, {0}, {cells[0]}), 0, 2, {"A1", "A2"}, 0, 0, "",
       false},
      {"cut and shift D16", v::CutAndShiftEdit(cells, {63}), 61, 64, {"D14", "D15", "-"}, 0, 0, "Cut and Shift Slot",
       true},
      {"cut and shift A1 and A2: the rest moves up two", v::CutAndShiftEdit(cells, {0, 1}), 0, 3, {"A3", "A4", "A5"}, 0,
       0, "Cut and Shift Slots", true},
      {"cut and shift A1 and A2: D15 and D16 empty", v::CutAndShiftEdit(cells, {0, 1}), 61, 64, {"D16", "-", "-"}, 0, 0,
       "Cut and Shift Slots", true},
      {"cut and shift of A2 and A4", v::CutAndShiftEdit(cells, {1, 3}), 0, 4, {"A1", "A3", "A5", "A6"}, 0, 0,
       "Cut and Shift Slots", true},
      {"delete A2 and D16", v::DeleteEdit(cells, {1, 63}, false), 0, 3, {"A1", "-", "A3"}, 0, 0, "Delete Slots", true},
      {"cut A1", v::DeleteEdit(cells, {0}, true), 0, 2, {"-", "A2"}, 0, 0, "Cut Slot", true},
      {"delete with nothing selected", v::DeleteEdit(cells, {}, false), 0, 1, {"A1"}, 0, 0, "", false},
  };
  for (const EditCase& c : cases) Check(c);
}

// Here the table stays the same and the edit is still recorded, unlike a paste of identical
// content. Recording of a delete therefore depends on the selection, not on a difference between
// tables.
TEST(SetListSlotsTest, DeletingEmptySlotsIsStillAnEdit) {
  v::SetListTable empty;
  empty.fill(v::InitSlotEntry());
  const v::SlotEdit edit = v::DeleteEdit(empty, {4, 5}, false);
  EXPECT_TRUE(edit.record);
  EXPECT_EQ(edit.name, "Delete Slots");
  EXPECT_EQ(edit.table, empty);
}

// The arguments after the entries are the source slots, the target slot, whether to insert into
// the gap above it, and whether to move. For a moving insert, first is the target less the sources
// above it: A1 and A3 into the gap above A6 give 5 - 2 = 3. Moving D16 above A1 has no source
// above the target, so first stays 0. B1 and B2 above B2 give 17 - 1 = 16, their old place, hence
// no record.
TEST(SetListSlotsTest, DropsOverwriteOrInsertAndMovesTakeTheirSourcesOut) {
  const v::SetListTable cells = Cells();
  // Copies the dragged entries in the order listed. The source slots are passed separately, since
  // a drop may bring entries that come from no slot, as in the last row.
  auto d = [&](std::initializer_list<int> slots) {
    std::vector<v::SetListSlotEntry> entries;
    for (int s : slots) entries.push_back(cells[static_cast<std::size_t>(s)]);
    return entries;
  };
  const std::vector<EditCase> cases = {
      {"move A1 onto A1 changes nothing", v::DropEdit(cells, d({0}), {0}, 0, false, true), 0, 2, {"A1", "A2"}, 0, 0, "",
       false},
      {"move A1 onto A5", v::DropEdit(cells, d({0}), {0}, 4, false, true), 0, 6, {"-", "A2", "A3", "A4", "A1", "A6"}, 4,
       1, "Move Slot", true},
      {"copy A1 onto A5", v::DropEdit(cells, d({0}), {0}, 4, false, false), 0, 6, {"A1", "A2", "A3", "A4", "A1", "A6"},
       4, 1, "Copy Slot", true},
      {"copy three onto D15 keeps two", v::DropEdit(cells, d({0, 1, 2}), {0, 1, 2}, 62, false, false), 61, 64,
       {"D14", "A1", "A2"}, 62, 3, "Copy Slots", true},
      {"copy A1 into the gap above A3", v::DropEdit(cells, d({0}), {0}, 2, true, false), 0, 5,
       {"A1", "A2", "A1", "A3", "A4"}, 2, 1, "Insert Before Slot", true},
      // A slot moved down lands right above the slot the gap was above.
      {"move A1 into the gap above A6", v::DropEdit(cells, d({0}), {0}, 5, true, true), 0, 7,
       {"A2", "A3", "A4", "A5", "A1", "A6", "A7"}, 4, 1, "Move and Insert Before Slot", true},
      {"move A10 into the gap above A3", v::DropEdit(cells, d({9}), {9}, 2, true, true), 0, 12,
       {"A1", "A2", "A10", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "A11", "A12"}, 2, 1, "Move and Insert Before Slot",
       true},
      {"move A1 and A3 into the gap above A6", v::DropEdit(cells, d({0, 2}), {0, 2}, 5, true, true), 0, 7,
       {"A2", "A4", "A5", "A1", "A3", "A6", "A7"}, 3, 2, "Move and Insert Before Slots", true},
      {"move A1 and A3 into the gap above A6: nothing lost at the end",
       v::DropEdit(cells, d({0, 2}), {0, 2}, 5, true, true), 62, 64, {"D15", "D16"}, 3, 2,
       "Move and Insert Before Slots", true},
      {"move D16 into the gap above A1", v::DropEdit(cells, d({63}), {63}, 0, true, true), 0, 3, {"D16", "A1", "A2"}, 0,
       1, "Move and Insert Before Slot", true},
      {"move D16 into the gap above A1: D15 last", v::DropEdit(cells, d({63}), {63}, 0, true, true), 62, 64,
       {"D14", "D15"}, 0, 1, "Move and Insert Before Slot", true},
      {"move A1 into the gap above D16", v::DropEdit(cells, d({0}), {0}, 63, true, true), 61, 64, {"D15", "A1", "D16"},
       62, 1, "Move and Insert Before Slot", true},
      {"move B1 and B2 into the gap above B2", v::DropEdit(cells, d({16, 17}), {16, 17}, 17, true, true), 15, 19,
       {"A16", "B1", "B2", "B3"}, 16, 2, "Move and Insert Before Slots", false},
      {"insert two performances before D16 keeps the first", v::DropEdit(cells, {Perf("P100"), Perf("P101")}, {}, 63,
                                                                          true, false),
       62, 64, {"D15", "P100"}, 63, 2, "Insert Before Slots", true},
  };
  for (const EditCase& c : cases) Check(c);
}

// A change counts only if the entry differs from the one in the slot and the index lies in 0 to
// 63; 64 and -1 probe just outside both ends.
TEST(SetListSlotsTest, TheInstrumentsSlotChangeRecordsOnlyAChange) {
  const v::SetListTable cells = Cells();
  EXPECT_FALSE(v::DeviceSlotChangeEdit(cells, 3, cells[3]).record);
  const v::SlotEdit edit = v::DeviceSlotChangeEdit(cells, 3, Perf("P200"));
  EXPECT_TRUE(edit.record);
  EXPECT_EQ(edit.name, "Change Set List Slot");
  EXPECT_EQ(edit.first, 3);
  EXPECT_EQ(edit.count, 1);
  EXPECT_EQ(edit.table[3], Perf("P200"));
  EXPECT_FALSE(v::DeviceSlotChangeEdit(cells, 64, Perf("P200")).record);
  EXPECT_FALSE(v::DeviceSlotChangeEdit(cells, -1, Perf("P200")).record);
}

// Each letter covers 16 slots: index 16 is 1 * 16 + 0, thus B1, and 63 is 3 * 16 + 15, thus D16.
TEST(SetListSlotsTest, SlotTitlesRunFromA1ToD16) {
  EXPECT_EQ(v::SlotTitle(0), "A1");
  EXPECT_EQ(v::SlotTitle(15), "A16");
  EXPECT_EQ(v::SlotTitle(16), "B1");
  EXPECT_EQ(v::SlotTitle(63), "D16");
  // The leading space is part of the name and must match exactly.
  EXPECT_EQ(v::InitSlotEntry().name, " Init Performance");
  EXPECT_EQ(v::InitSlotEntry().uuid, v::InitPerformanceUuid);
}

// Writes through the general item writer instead of BuildSetListBuffer, which takes a fixed array
// of 64 UUIDs and so could not produce a wrong item count or UUID length.
std::string StoredSetList(int items, int uuid_bytes) {
  UldaProtocolMessage::SoundList list;
  for (int i = 0; i < items; ++i) list.add_item()->set_uuid(std::string(static_cast<std::size_t>(uuid_bytes), 'u'));
  UldaProtocolMessage::ObjectInfo info;
  info.set_name("Gig");
  std::string bytes;
  // EXPECT is needed here because gtest's ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_TRUE(Oskavel::WriteSingleItemToBuffer(&bytes, list, "SoundList", 0, &info));
  return bytes;
}

TEST(SetListStoredFormTest, OnlySixtyFourWholeUuidsAreASetList) {
  struct Case {
    std::string what;
    std::string bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"64 items", StoredSetList(64, 16), true},
      {"63 items", StoredSetList(63, 16), false},
      {"65 items", StoredSetList(65, 16), false},
      {"a UUID of 15 bytes", StoredSetList(64, 15), false},
      {"a UUID of 17 bytes", StoredSetList(64, 17), false},
      {"an empty UUID", StoredSetList(64, 0), false},
      {"not a stored item", std::string("Ulda garbage"), false},
      {"truncated", StoredSetList(64, 16).substr(0, 200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UldaProtocolMessage::ObjectInfo info;
    // A preset name shows whether a rejected buffer leaves the caller's info alone; an accepted
    // one must replace it with "Gig".
    info.set_name("untouched");
    std::array<Poco::UUID, v::kSetListSlotCount> uuids;
    EXPECT_EQ(v::ParseSetListBuffer(c.bytes, &info, &uuids), c.ok);
    EXPECT_EQ(info.name(), c.ok ? "Gig" : "untouched");
  }
}

TEST(SetListStoredFormTest, AWrittenSetListReadsBackSlotForSlot) {
  std::array<Poco::UUID, v::kSetListSlotCount> uuids;
  // Numbers 7 to 70 differ in every slot, so swapped or shifted slots would fail the comparison at
  // the end.
  for (int i = 0; i < v::kSetListSlotCount; ++i) uuids[static_cast<std::size_t>(i)] = UuidOf(i + 7);
  UldaProtocolMessage::ObjectInfo info;
  info.set_name("Tour");
  info.set_product("q47200");
  std::string bytes;
  ASSERT_TRUE(v::BuildSetListBuffer(info, uuids, &bytes));
  UldaProtocolMessage::SoundList list;
  UldaProtocolMessage::ObjectInfo read_info;
  // Reads the message with the general reader first, to check the stored layout independently of
  // ParseSetListBuffer. The type name and the number after it are the same as in StoredSetList.
  ASSERT_TRUE(Oskavel::ReadSingleItemFromBuffer(bytes, &list, "SoundList", 0, &read_info));
  ASSERT_EQ(list.item_size(), 64);
  // One tag byte, one length byte and 16 bytes of data make 18; any further field set on the item
  // would raise the size.
  EXPECT_EQ(list.item(0).ByteSizeLong(), 18u);  // only the 16-byte UUID is set
  std::array<Poco::UUID, v::kSetListSlotCount> back;
  ASSERT_TRUE(v::ParseSetListBuffer(bytes, &read_info, &back));
  EXPECT_EQ(back, uuids);
  EXPECT_EQ(read_info.name(), "Tour");
  EXPECT_EQ(read_info.product(), "q47200");
}

}  // namespace
