/*
 * The tests open databases directly, without the engine, and check the rows they start with: how
 * many there are of each type, that UUIDs are unique, and that set list slots lead to
 * performances. Other tests look up these entries by name, so a change to the factory content has
 * to be matched by the numbers here. The last test also asks for generated rows and checks that
 * they add to the factory rows without clashing with them.
 */
#include <map>
#include <set>

#include "engine_fixture.h"
#include "emulator/SoundDatabase/ItemFormat.h"

using emulator::FactoryRows;

TEST(FactoryContent, CoversEveryTypeTheApplicationShows) {
  auto db = OpenDatabase();
  std::map<int, int> perType;
  std::map<std::string, int> laneKinds;
  std::set<std::string> uuids;
  int writeProtected = 0;
  for (const auto& row : AllRows(*db)) {
    EXPECT_GT(row->row_id, 0);
    EXPECT_TRUE(emulator::IsUsableUuid(row->Uuid())) << row->info.name();
    // The second member of the insert result is false when the UUID was seen before, so a
    // duplicate is reported with the name of the later row.
    EXPECT_TRUE(uuids.insert(row->Uuid()).second) << row->info.name();
    ++perType[row->data_type];
    writeProtected += row->info.write_protected();
    if (row->data_type == sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE) {
      // Fatal, because the next line reads element 0.
      ASSERT_EQ(row->info.additional_type_size(), 1);
      ++laneKinds[row->info.additional_type(0)];
    }
    // Every row is a real message of its kind and travels as an object buffer.
    std::string buffer;
    ASSERT_TRUE(emulator::WriteObjectBuffer(*row, &buffer));
    emulator::ParsedItem item;
    EXPECT_EQ(emulator::ParseObjectBuffer(buffer, &item), pm::RESULT_OK) << row->info.name();
  }
  const std::map<int, int> expected = {{sdb::DATA_TYPE_PROGRAM, 8},
                                       {sdb::DATA_TYPE_PERFORMANCE, 13},
                                       {sdb::DATA_TYPE_SCALE, 3},
                                       {sdb::DATA_TYPE_WAVE_SEQUENCER, 4},
                                       {sdb::DATA_TYPE_EFFECT, 3},
                                       {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, 2},
                                       {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, 2},
                                       {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, 7},
                                       {sdb::DATA_TYPE_SOUND_LIST, 2}};
  // Comparing whole maps also catches a type that is missing from the list. The counts add up to
  // 44 rows.
  EXPECT_EQ(perType, expected);
  for (const char* kind : {"Sample Lane", "Pitch Lane", "Gate Lane", "Shape Lane", "Step Seq Lane", "Volume Lane"}) {
    // Indexing creates a zero for a kind that never occurred, which then fails the check.
    EXPECT_GE(laneKinds[kind], 1) << kind;
  }
  EXPECT_EQ(writeProtected, 6);
}

TEST(FactoryContent, InitialPerformanceAndSetLists) {
  auto db = OpenDatabase();
  const std::string init = emulator::UuidBytesOf("326e443a-36fb-11e9-b01c-0023dfdf0b87");
  auto row = db->Read().FindUuid(init);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->data_type, sdb::DATA_TYPE_PERFORMANCE);
  // The leading space belongs to the name, and a lookup by name has to include it.
  EXPECT_EQ(row->info.name(), " Init Performance");
  EXPECT_TRUE(row->info.write_protected());

  int setLists = 0;
  for (const auto& r : AllRows(*db)) {
    if (r->data_type != sdb::DATA_TYPE_SOUND_LIST) continue;
    ++setLists;
    pm::SoundList list;
    ASSERT_TRUE(list.ParseFromString(r->payload));
    ASSERT_EQ(list.item_size(), 64);
    // The slots name existing performances; the last ones are empty.
    for (const auto& item : list.item()) {
      auto target = db->Read().FindUuid(item.uuid());
      ASSERT_TRUE(target);
      EXPECT_EQ(target->data_type, sdb::DATA_TYPE_PERFORMANCE);
    }
    EXPECT_EQ(list.item(63).uuid(), init);
  }
  EXPECT_EQ(setLists, 2);
}

TEST(FactoryContent, IsDeterministicAndGeneratesLargeLibraries) {
  const auto a = FactoryRows();
  const auto b = FactoryRows();
  // Fatal, because the loop below indexes both lists by the size of the first.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->Uuid(), b[i]->Uuid());
    EXPECT_EQ(a[i]->payload, b[i]->payload);
  }

  SoundDatabase::Options options;
  options.generated_rows = 5000;
  auto db = OpenDatabase(options);
  EXPECT_EQ(AllRows(*db).size(), a.size() + 5000);
  std::set<std::string> uuids;
  std::set<int> types;
  for (const auto& row : AllRows(*db)) {
    uuids.insert(row->Uuid());
    types.insert(row->data_type);
  }
  EXPECT_EQ(uuids.size(), AllRows(*db).size());
  // The same number of types as in the table of the first test, so generated rows may not bring in
  // another one.
  EXPECT_EQ(types.size(), 9u);
  EXPECT_EQ(db->Read().UsageOf(emulator::kGeneratedCollectionName).rows, 5000);
}
