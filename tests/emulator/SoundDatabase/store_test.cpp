// The database file itself: the earlier format imported once, what a killed
// run leaves behind, and snapshots that read one state while edits land.
#include <atomic>
#include <filesystem>
#include <thread>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "engine_fixture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Int64Bytes(std::int64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
  return out;
}

// A database file as the emulator wrote it before it kept its sounds in
// SQLite: "Ulda" header, the next row id, the collections, the rows.
void WriteLegacyFile(const std::string& path, std::int64_t next_row_id, const std::vector<emulator::Collection>& collections,
                     const std::vector<std::shared_ptr<emulator::SoundRow>>& rows) {
  ASSERT_TRUE(Oskavel::ReplaceFile(
      path,
      [&](Oskavel::CodedStreamOutput& out) {
        auto info = Oskavel::InitFileInfo();
        Oskavel::AddPayloadInfo(info, "EmulatorSoundDatabase", 1, 1);
        Oskavel::AddPayloadInfo(info, "Collection", 0, static_cast<int>(collections.size()));
        Oskavel::AddPayloadInfo(info, "Row", 0, static_cast<int>(rows.size()));
        Oskavel::WriteFileHeader(info, out);
        out.WriteBytes(Int64Bytes(next_row_id));
        for (const auto& c : collections) {
          std::string record = c.uuid;
          record.push_back(c.preload ? 1 : 0);
          record.push_back(c.built_in ? 1 : 0);
          record += c.name;
          out.WriteBytes(record);
        }
        for (const auto& row : rows) {
          std::string buffer;
          if (!emulator::WriteObjectBuffer(*row, &buffer)) return false;
          out.WriteBytes(Int64Bytes(row->row_id) + buffer);
        }
        return true;
      },
      true));
}

SoundDatabase::Options In(const TempFolder& folder) {
  SoundDatabase::Options options;
  options.data_folder = folder.Path();
  return options;
}

// A user's library in the earlier format: two factory collections with
// their flags swapped from the factory's, a user collection, rows with gaps
// in their ids.
struct LegacyLibrary {
  std::vector<emulator::Collection> collections;
  std::vector<std::shared_ptr<emulator::SoundRow>> rows;
  std::int64_t next_row_id = 0;

  LegacyLibrary() {
    collections = emulator::FactoryCollections();
    collections[0].preload = false;
    collections[1].preload = true;
    collections.push_back(emulator::Collection{emulator::UuidBytesOf("00112233-4455-6677-8899-aabbccddeeff"),
                                               "My Sounds", false, false});
    std::int64_t id = 3;
    for (auto& row : emulator::FactoryRows()) {
      row->row_id = id;
      id += 2;
      rows.push_back(row);
    }
    rows[4]->info.set_collection_name("My Sounds");
    next_row_id = id + 10;
  }
};

TEST(Store, EarlierFormatIsImportedOnceAndKeptBeside) {
  TempFolder folder;
  const LegacyLibrary legacy;
  const std::string file = folder.File(SoundDatabase::kLegacyFileName);
  WriteLegacyFile(file, legacy.next_row_id, legacy.collections, legacy.rows);
  const std::string original = ReadWholeFile(file);

  std::size_t rows_after_import = 0;
  {
    SoundLibraryEngine engine(OpenDatabase(In(folder)));
    // Every row under its row id, byte for byte.
    for (const auto& row : legacy.rows) {
      pm::ExportToBufferRequest request;
      request.add_row_id(row->row_id);
      pm::ExportToBufferResponse response;
      engine.ExportToBuffer(request, &response);
      std::string expected;
      ASSERT_TRUE(emulator::WriteObjectBuffer(*row, &expected));
      ASSERT_EQ(response.buffer_size(), 1) << row->row_id;
      EXPECT_EQ(response.buffer(0), expected) << row->row_id;
    }
    // Collections with their flags, in their order.
    pm::GetAllCollectionInfoResponse all;
    engine.GetAllCollectionInfo({}, &all);
    ASSERT_EQ(all.collection_info_size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(all.collection_info(i).uuid(), legacy.collections[static_cast<std::size_t>(i)].uuid);
      EXPECT_EQ(all.collection_info(i).preload(), legacy.collections[static_cast<std::size_t>(i)].preload);
    }
    EXPECT_GT(all.collection_info(2).storage_size_bytes(), 0u);
    // Built-in collections stay when emptied; the user's goes with its last row.
    pm::DeleteAllSoundsForTypeRequest clear;
    for (int t = 0; t <= 17; ++t) clear.add_data_type(static_cast<sdb::DataType>(t));
    pm::DeleteAllSoundsForTypeResponse cleared;
    engine.DeleteAllSoundsForType(clear, &cleared);
    ASSERT_EQ(cleared.result(), pm::RESULT_OK);
    engine.GetAllCollectionInfo({}, &all);
    ASSERT_EQ(all.collection_info_size(), 2);
    EXPECT_TRUE(all.collection_info(1).preload());

    // New rows go on from the stored next row id.
    pm::ImportFromBufferResponse imported;
    pm::ImportFromBufferRequest import;
    import.add_buffer(NewSetListBuffer("After Import"));
    engine.ImportFromBuffer(import, &imported);
    ASSERT_EQ(imported.result(), pm::RESULT_OK);
    EXPECT_EQ(imported.imported_record(0).row_id(), legacy.next_row_id);
  }
  {
    auto db = OpenDatabase(In(folder));
    rows_after_import = AllRows(*db).size();
  }
  // The earlier file waits beside the database, unchanged, and is not
  // imported again.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadWholeFile(file + SoundDatabase::kLegacyBackupSuffix), original);
  // Only the protected rows and the one imported afterwards are left.
  EXPECT_LT(rows_after_import, legacy.rows.size());
  auto reopened = OpenDatabase(In(folder));
  EXPECT_EQ(AllRows(*reopened).size(), rows_after_import);
}

TEST(Store, DamagedEarlierFileIsRefusedAndLeftAlone) {
  TempFolder folder;
  const LegacyLibrary legacy;
  const std::string file = folder.File(SoundDatabase::kLegacyFileName);
  WriteLegacyFile(file, legacy.next_row_id, legacy.collections, legacy.rows);
  const std::string whole = ReadWholeFile(file);
  // Cut short, with a row id past the next row id, with two rows of one UUID.
  auto twice = legacy.rows;
  twice.push_back(std::make_shared<emulator::SoundRow>(*legacy.rows[0]));
  twice.back()->row_id = legacy.next_row_id - 1;
  for (int variant = 0; variant < 3; ++variant) {
    if (variant == 0) Oskavel::ReplaceFileWithBytes(file, whole.substr(0, whole.size() - 7), false);
    if (variant == 1) WriteLegacyFile(file, legacy.rows.back()->row_id, legacy.collections, legacy.rows);
    if (variant == 2) WriteLegacyFile(file, legacy.next_row_id, legacy.collections, twice);
    const std::string damaged = ReadWholeFile(file);
    std::string error;
    EXPECT_FALSE(SoundDatabase::Open(In(folder), &error)) << variant;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadWholeFile(file), damaged);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{SoundDatabase::kLegacyFileName}) << variant;
  }
}

TEST(Store, LeftoversOfAKilledStartAreRemoved) {
  TempFolder folder;
  const std::string building = folder.File(std::string(SoundDatabase::kFileName) + ".building");
  for (const char* suffix : {"", "-journal", "-wal"}) Oskavel::ReplaceFileWithBytes(building + suffix, "half", false);
  // A half-written file of the earlier format, as its atomic writes named them.
  Oskavel::ReplaceFileWithBytes(folder.File(".sound-database.ulda.0123456789abcdef"), "half", false);
  Oskavel::ReplaceFileWithBytes(folder.File("keep.me"), "mine", false);
  auto db = OpenDatabase(In(folder));
  ASSERT_TRUE(db);
  for (const auto& name : folder.Names()) {
    EXPECT_EQ(name.find(".building"), std::string::npos) << name;
    EXPECT_NE(name, ".sound-database.ulda.0123456789abcdef");
  }
  EXPECT_EQ(ReadWholeFile(folder.File("keep.me")), "mine");
  EXPECT_FALSE(AllRows(*db).empty());
}

TEST(Store, ASnapshotReadsOneStateWhileEditsLand) {
  auto db = OpenDatabase();
  const auto echo = db->Read().FindUuid(emulator::FactoryRows()[13]->Uuid());
  ASSERT_TRUE(echo);
  const auto before = db->Generation();

  // A snapshot without the shared lock, as a view being built holds one.
  auto held = db->ReadDetached();
  SoundDatabase::Change change;
  change.removals.push_back(echo->row_id);
  SoundDatabase::Effect effect;
  std::string error;
  bool published = false;
  std::thread edit([&] {
    ASSERT_TRUE(db->Commit(change, &effect, &error, {}, [&] { published = true; })) << error;
  });
  edit.join();
  EXPECT_TRUE(published);
  EXPECT_EQ(db->Generation(), before + 1);
  EXPECT_EQ(held.Generation(), before);
  EXPECT_NE(held.FindRow(echo->row_id), nullptr);  // still the state it began with
  EXPECT_EQ(db->Read().FindRow(echo->row_id), nullptr);
}

// Readers page through views while one writer edits them: every page they
// get is whole (a view never lists a row its reader's state lacks).
TEST(Store, ReadersAndOneWriterSideBySide) {
  SoundDatabase::Options options;
  options.generated_rows = 2000;
  SoundLibraryEngine engine(OpenDatabase(options));
  pm::CreateViewRequest create;
  auto* key = create.mutable_sort_condition()->add_sort_key_order();
  key->set_key(sdb::SortCondition::KEY_NAME);
  pm::CreateViewResponse created;
  engine.CreateView(create, &created);
  ASSERT_EQ(created.result(), pm::RESULT_OK);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> pages{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!done) {
        pm::ReadRecordsRequest read;
        read.set_view_id(created.view_id());
        read.set_offset(r * 500);
        read.set_limit(200);
        pm::ReadRecordsResponse records;
        engine.ReadRecords(read, &records);
        if (records.result() != pm::RESULT_OK || records.record_size() != 200) ++failures;
        for (const auto& record : records.record()) {
          if (record.info().name().empty()) ++failures;
        }
        ++pages;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    pm::DeleteSoundRequest remove;
    remove.add_id_range(100 + 3 * i);
    remove.add_id_range(100 + 3 * i + 1);
    pm::DeleteSoundResponse removed;
    engine.DeleteSound(remove, &removed);
    ASSERT_EQ(removed.result(), pm::RESULT_OK);
    pm::ImportFromBufferRequest import;
    import.add_buffer(NewSetListBuffer("Side " + std::to_string(i)));
    pm::ImportFromBufferResponse imported;
    engine.ImportFromBuffer(import, &imported);
    ASSERT_EQ(imported.result(), pm::RESULT_OK);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(pages, 0);
}

}  // namespace
