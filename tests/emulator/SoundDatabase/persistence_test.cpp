/*
 * Checks that the database file and the engine's memory agree after a reopen, after a failed write
 * and when the file is damaged. An Instrument is an engine over a database stored in a given
 * folder, so building a second one on the same folder acts as a restart. The tests close the first
 * in an inner block before they open the next, and carry ids and exported bytes across in outer
 * variables. The damage test calls SoundDatabase::Open itself, because a refused file gives no
 * database to build an engine on.
 */
#include "engine_fixture.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

struct Instrument {
  explicit Instrument(const std::string& folder) {
    SoundDatabase::Options options;
    options.data_folder = folder;
    engine = std::make_unique<SoundLibraryEngine>(OpenDatabase(options));
  }

  // Returns 0 unless exactly one row id comes back, so 0 means the UUID is not in the library.
  std::int64_t RowOf(const std::string& uuid) {
    pm::GetRowIdsForUuidsRequest request;
    request.add_uuid(uuid);
    pm::GetRowIdsForUuidsResponse response;
    engine->GetRowIdsForUuids(request, &response);
    return response.row_id_size() == 1 ? response.row_id(0) : 0;
  }

  // Each import overwrites notes, so they have to be checked before the next one.
  pm::ImportFromBufferResponse Import(const std::string& buffer) {
    pm::ImportFromBufferRequest request;
    request.add_buffer(buffer);
    pm::ImportFromBufferResponse response;
    notes = engine->ImportFromBuffer(request, &response);
    return response;
  }

  // Exports ids 1 to upTo - 1 one at a time. An id without a row gives an empty string, so entry i
  // always belongs to id i + 1 and two results can be compared gaps included.
  std::vector<std::string> ExportAll(std::int64_t upTo) {
    pm::ExportToBufferRequest request;
    pm::ExportToBufferResponse response;
    std::vector<std::string> out;
    for (std::int64_t id = 1; id < upTo; ++id) {
      request.clear_row_id();
      request.add_row_id(id);
      engine->ExportToBuffer(request, &response);
      out.push_back(response.buffer_size() == 1 ? response.buffer(0) : "");
    }
    return out;
  }

  std::unique_ptr<SoundLibraryEngine> engine;
  Notifications notes;
};

const std::string kInit = emulator::UuidBytesOf("326e443a-36fb-11e9-b01c-0023dfdf0b87");

}  // namespace

TEST(Persistence, EditsSurviveAReopen) {
  TempFolder folder;
  std::string keptUuid;
  std::int64_t keptRow = 0;
  std::int64_t lastRow = 0;
  std::vector<std::string> before;
  const std::string expansion = emulator::UuidBytesOf("556c6461-0100-0000-0010-000000000002");
  {
    Instrument first(folder.Path());
    auto imported = first.Import(NewSetListBuffer("Kept"));
    ASSERT_EQ(imported.result(), pm::RESULT_OK);
    keptUuid = imported.imported_record(0).uuid();
    keptRow = imported.imported_record(0).row_id();
    lastRow = keptRow;

    // Delete the newest row so that its id must not come back.
    auto gone = first.Import(NewSetListBuffer("Gone"));
    // The id of the row about to be deleted, now the highest one handed out.
    lastRow = gone.imported_record(0).row_id();
    pm::DeleteSoundRequest remove;
    remove.add_id_range(lastRow);
    remove.add_id_range(lastRow + 1);
    pm::DeleteSoundResponse removed;
    first.engine->DeleteSound(remove, &removed);
    ASSERT_EQ(removed.result(), pm::RESULT_OK);

    pm::SetCollectionPreloadRequest preload;
    preload.set_collection_uuid(expansion);
    preload.set_preload(true);
    pm::SetCollectionPreloadResponse preloaded;
    first.engine->SetCollectionPreload(preload, &preloaded);
    ASSERT_EQ(preloaded.result(), pm::RESULT_OK);
    before = first.ExportAll(lastRow + 1);
  }

  Instrument second(folder.Path());
  EXPECT_EQ(second.RowOf(keptUuid), keptRow);
  // The reference is a new instrument in an empty folder: this row has the same id there as after
  // edits and a reopen. Both temporaries live until the comparison is done.
  EXPECT_EQ(second.RowOf(kInit), Instrument(TempFolder().Path()).RowOf(kInit));
  EXPECT_EQ(second.ExportAll(lastRow + 1), before);  // every row byte for byte, the deleted one still gone
  pm::GetAllCollectionInfoResponse collections;
  second.engine->GetAllCollectionInfo({}, &collections);
  ASSERT_EQ(collections.collection_info_size(), 2);
  EXPECT_TRUE(collections.collection_info(1).preload());

  auto next = second.Import(NewSetListBuffer("Next"));
  // With Kept at 40 and Gone at 41, Next must get 42. The rows left would suggest 41, so the file
  // has to remember more than the rows it holds.
  EXPECT_EQ(next.imported_record(0).row_id(), lastRow + 1);
}

TEST(Persistence, FailedWriteLeavesTheStoredStateAndTheMemory) {
  TempFolder folder;
  const auto echo_uuid = emulator::FactoryRows()[13]->Uuid();
  std::int64_t stored_row = 0;
  std::vector<std::string> names;
  {
    Instrument instrument(folder.Path());
    const auto init_row = instrument.RowOf(kInit);
    // Taken before the writes that fail, so that a partly written file left by one of them would
    // show up as an extra name.
    names = folder.Names();
    const auto echo = instrument.RowOf(echo_uuid);
    {
      // The disk takes no more than 1 KiB of any file: every write fails
      // part way.
      FileSizeLimit full(1024);
      auto refused = instrument.Import(NewSetListBuffer("Lost"));
      EXPECT_EQ(refused.result(), pm::RESULT_FILE_IO_ERROR);
      EXPECT_EQ(refused.imported_record_size(), 0);
      EXPECT_TRUE(instrument.notes.empty());

      pm::DeleteSoundRequest remove;
      remove.add_id_range(echo);
      remove.add_id_range(echo + 1);
      pm::DeleteSoundResponse removed;
      EXPECT_TRUE(instrument.engine->DeleteSound(remove, &removed).empty());
      EXPECT_EQ(removed.result(), pm::RESULT_FILE_IO_ERROR);
      // The row is still found in memory under its old id, so the failed delete was not applied
      // there either.
      EXPECT_EQ(instrument.RowOf(echo_uuid), echo);
    }
    EXPECT_EQ(folder.Names(), names);  // nothing left behind

    // The limit has ended with its block, and the same engine can write again without being
    // reopened.
    auto stored = instrument.Import(NewSetListBuffer("Stored"));
    ASSERT_EQ(stored.result(), pm::RESULT_OK);
    stored_row = stored.imported_record(0).row_id();
    EXPECT_GT(stored_row, init_row);
  }
  // What failed never reached the file; what worked did.
  Instrument reopened(folder.Path());
  EXPECT_NE(reopened.RowOf(echo_uuid), 0);
  pm::ReadRecordRequest read;
  read.set_row_id(stored_row);
  pm::ReadRecordResponse record;
  reopened.engine->ReadRecord(read, &record);
  ASSERT_EQ(record.result(), pm::RESULT_OK);
  EXPECT_EQ(record.record().info().name(), "Stored");
  // The id just before the stored row, where the failed import would be if it had been kept.
  read.set_row_id(stored_row - 1);
  reopened.engine->ReadRecord(read, &record);
  EXPECT_NE(record.record().info().name(), "Lost");
}

TEST(Persistence, DamagedFileIsRefusedAndKept) {
  TempFolder folder;
  { Instrument created(folder.Path()); }
  const std::string file = folder.File(SoundDatabase::kFileName);
  const std::string whole = ReadWholeFile(file);

  // Cut in half, four bytes too long, and four bytes in all: extra bytes at the end count as
  // damage just like missing ones.
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), whole + "tail", std::string("Ulda")}) {
    {
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(damaged.data(), 1, damaged.size(), f);
      // Closing flushes the buffer; without it Open could read an incomplete file.
      std::fclose(f);
    }
    SoundDatabase::Options options;
    options.data_folder = folder.Path();
    std::string error;
    EXPECT_FALSE(SoundDatabase::Open(options, &error));
    EXPECT_FALSE(error.empty());
    // A refusal must not repair or replace the file, since that would destroy what could still be
    // recovered from it.
    EXPECT_EQ(ReadWholeFile(file), damaged);
  }
}
