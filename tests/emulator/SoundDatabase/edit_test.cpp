/*
 * Drives the sound-library engine by direct calls and checks how edits, refusals and reads treat
 * rows, collections and notifications. An edit fills its response and returns its notifications,
 * which Describe turns into short text such as "300@1:40-42 305@7": kind, object id and row
 * ranges, in the order they were issued. A refused edit returns an empty list and leaves the row
 * count alone, so the tests compare both. Ids and names are mostly looked up before an edit,
 * because a delete or rename makes the old lookup fail.
 */
#include <climits>
#include <thread>

#include "engine_fixture.h"

namespace {

// Writes a range as Describe prints it, with the end left out: Range(40, 42) gives "40-42" and
// means rows 40 and 41.
std::string Range(std::int64_t begin, std::int64_t end) { return std::to_string(begin) + "-" + std::to_string(end); }

}  // namespace

// The helpers work on the engine_ shared by the steps of a test, so later expectations build on
// the rows earlier steps added or removed.
class EditTest : public EngineTest {
 protected:
  // The copies come back in the order of ids, in one response for the whole request. The result is
  // not checked here, so callers can also pass ids that must be refused, and notes may be left
  // null when they don't matter.
  pm::DuplicateSoundResponse Duplicate(std::vector<std::int64_t> ids, bool rename, bool clearProtect,
                                       Notifications* notes = nullptr) {
    pm::DuplicateSoundRequest request;
    for (auto id : ids) request.add_source_id(id);
    request.set_should_rename(rename);
    request.set_should_clear_write_protect(clearProtect);
    pm::DuplicateSoundResponse response;
    auto n = engine_.DuplicateSound(request, &response);
    if (notes) *notes = n;
    return response;
  }

  pm::ObjectInfo Info(std::int64_t rowId) {
    pm::ReadRecordRequest request;
    request.set_row_id(rowId);
    pm::ReadRecordResponse response;
    engine_.ReadRecord(request, &response);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. After a failed read the caller goes on with whatever info the response holds.
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.record().info();
  }

  // The engine finds the row by the UUID inside info, so info must come from a stored record; an
  // unknown UUID ends in RESULT_NO_OBJECT.
  pm::QueryResult UpdateInfo(const pm::ObjectInfo& info, Notifications* notes = nullptr) {
    pm::UpdateObjectInfoRequest request;
    *request.add_object_info() = info;
    pm::UpdateObjectInfoResponse response;
    auto n = engine_.UpdateObjectInfo(request, &response);
    if (notes) *notes = n;
    return response.result();
  }
};

TEST_F(EditTest, DuplicateAndDeleteWithTheirNotifications) {
  // The condition is built by a lambda called on the spot. The view shows performances, the type
  // of the rows edited below, so those edits must also update it.
  const auto view = CreateView([] {
    sdb::SearchCondition s;
    s.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
    return s;
  }());
  const auto crystal = Find("Crystal Keys");  // write-protected
  const auto echo = Find("Echo Chamber");
  ASSERT_TRUE(crystal.info().write_protected());

  Notifications notes;
  auto copies = Duplicate({crystal.id(), echo.id()}, true, true, &notes);
  ASSERT_EQ(copies.result(), pm::RESULT_OK);
  ASSERT_EQ(copies.result_id_size(), 2);
  ASSERT_EQ(copies.result_uuid_size(), 2);
  const auto first = copies.result_id(0);
  // The two new rows are neighbours, and that is why the next line can expect them as one range:
  // with first at 40 it reads "300@1:40-42".
  EXPECT_EQ(copies.result_id(1), first + 1);
  EXPECT_EQ(Describe(notes), "300@1:" + Range(first, first + 2) + " 305@" + std::to_string(view));
  EXPECT_EQ(Info(first).name(), "Crystal Keys Copy");
  EXPECT_FALSE(Info(first).write_protected());
  EXPECT_EQ(Info(first).uuid(), copies.result_uuid(0));
  EXPECT_NE(copies.result_uuid(0), crystal.info().uuid());
  EXPECT_EQ(Info(first + 1).name(), "Echo Chamber Copy");
  // "Crystal Keys Copy" is taken by the first duplicate, so the next one is numbered.
  EXPECT_EQ(Info(Duplicate({crystal.id()}, true, true).result_id(0)).name(), "Crystal Keys Copy 2");
  // With both flags off the copy keeps the name and the protection of its source: names need not
  // be unique.
  const auto plain = Duplicate({crystal.id()}, false, false);
  EXPECT_EQ(Info(plain.result_id(0)).name(), "Crystal Keys");
  EXPECT_TRUE(Info(plain.result_id(0)).write_protected());

  const auto rows = TotalRows();
  // One id exists and one does not. The request is refused as a whole, failed_id names only the
  // missing one, and the existing row is not copied either.
  auto missing = Duplicate({echo.id(), 999999}, true, true, &notes);
  EXPECT_EQ(missing.result(), pm::RESULT_NO_OBJECT);
  EXPECT_EQ(std::vector<std::int64_t>(missing.failed_id().begin(), missing.failed_id().end()),
            std::vector<std::int64_t>{999999});
  EXPECT_EQ(missing.result_id_size(), 0);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(TotalRows(), rows);

  // Two copies and an older row in one request: two ranges, ascending.
  const auto falling = Find("Falling Stars").id();
  // The older row is passed last but reported first, and the two neighbouring copies are merged
  // into one range.
  notes = Delete({first, first + 1, falling});
  EXPECT_EQ(Describe(notes),
            "301@1:" + Range(falling, falling + 1) + "," + Range(first, first + 2) + " 305@" + std::to_string(view));
  pm::GetRowIdsForUuidsRequest lookup;
  lookup.add_uuid(copies.result_uuid(0));
  pm::GetRowIdsForUuidsResponse found;
  engine_.GetRowIdsForUuids(lookup, &found);
  EXPECT_EQ(found.result(), pm::RESULT_NO_OBJECT);

  // Rows that are not there refuse the whole delete, however wide the range.
  EXPECT_TRUE(Delete({falling}, pm::RESULT_NO_OBJECT).empty());
  pm::DeleteSoundRequest everything;
  everything.add_id_range(1);
  // A range this wide also covers write-protected rows, yet the answer is RESULT_NO_OBJECT:
  // missing rows decide before protection does.
  everything.add_id_range(LLONG_MAX);
  pm::DeleteSoundResponse refused;
  EXPECT_TRUE(engine_.DeleteSound(everything, &refused).empty());
  EXPECT_EQ(refused.result(), pm::RESULT_NO_OBJECT);
  // Only the accepted delete of three rows counts; the two refused ones took nothing away.
  EXPECT_EQ(TotalRows(), rows - 3);

  // New rows never take the ids of deleted ones.
  EXPECT_GT(Duplicate({echo.id()}, true, true).result_id(0), plain.result_id(0));
}

TEST_F(EditTest, RestoreClearsUserRowsAndKeepsProtectedOnes) {
  // Back up every performance, clear the type, import the backup again.
  std::vector<std::string> backup;
  std::vector<std::int64_t> protectedIds, userIds;
  for (const auto& record : RowsOfType(sdb::DATA_TYPE_PERFORMANCE)) {
    // The export has to happen before the type is cleared, because the user rows are gone
    // afterwards.
    backup.push_back(Export(record.id()));
    (record.info().write_protected() ? protectedIds : userIds).push_back(record.id());
  }
  // Without rows of both sorts the test would pass without showing that they are treated
  // differently.
  ASSERT_FALSE(protectedIds.empty());
  ASSERT_FALSE(userIds.empty());
  const auto rows = TotalRows();

  pm::DeleteAllSoundsForTypeRequest all;
  all.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::DeleteAllSoundsForTypeResponse deleted;
  // Protected rows are passed over here and the result is still RESULT_OK, whereas a delete that
  // names a protected row is refused.
  engine_.DeleteAllSoundsForType(all, &deleted);
  ASSERT_EQ(deleted.result(), pm::RESULT_OK);
  EXPECT_EQ(TotalRows(), rows - userIds.size());
  EXPECT_EQ(RowsOfType(sdb::DATA_TYPE_PERFORMANCE).size(), protectedIds.size());

  pm::ImportFromBufferResponse imported;
  Import(backup, &imported);
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  // The count covers the whole backup, including protected rows that never left. With 10 protected
  // and 6 user rows, 16 are reported as imported while the library grows by 6, back to its old
  // size.
  EXPECT_EQ(imported.num_records_imported(), static_cast<int>(backup.size()));
  EXPECT_EQ(TotalRows(), rows);
}

TEST_F(EditTest, WriteProtectedRowsAreRefused) {
  const auto arctic = Find("Arctic Bloom");
  const auto brass = Find("Brass Horizon");
  const auto rows = TotalRows();
  // The protected row is enough to refuse the request, and the other row named in it stays as
  // well.
  EXPECT_TRUE(Delete({arctic.id(), brass.id()}, pm::RESULT_WRONG_PARAMETER).empty());
  EXPECT_EQ(TotalRows(), rows);

  // Scales carry no protection: all of them go, in one notification.
  pm::DeleteAllSoundsForTypeRequest all;
  all.add_data_type(sdb::DATA_TYPE_SCALE);
  pm::DeleteAllSoundsForTypeResponse response;
  // Looked up before the clearing. The three scales lie in consecutive rows from this one, so a
  // single range describes them, and no view update follows because this test opened no view.
  const auto scale = Find("Equal Temperament").id();
  auto notes = engine_.DeleteAllSoundsForType(all, &response);
  EXPECT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(Describe(notes), "301@1:" + Range(scale, scale + 3));
  EXPECT_EQ(TotalRows(), rows - 3);

  auto info = arctic.info();
  EXPECT_EQ(UpdateInfo(info), pm::RESULT_OK);  // unchanged
  info.set_name("Arctic Bloom 2");
  EXPECT_EQ(UpdateInfo(info), pm::RESULT_WRONG_PARAMETER);
  // Starts again from the stored info, so that the attempt to lift the protection is refused on
  // its own account and not because of the changed name.
  info = arctic.info();
  info.set_write_protected(false);
  EXPECT_EQ(UpdateInfo(info), pm::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(Info(arctic.id()).name(), "Arctic Bloom");

  // Has the right length of 16 bytes but belongs to no row, so the lookup fails before protection
  // can matter.
  info.set_uuid(std::string(16, '\x5A'));
  EXPECT_EQ(UpdateInfo(info), pm::RESULT_NO_OBJECT);
}

TEST_F(EditTest, ReadsRecordsByRowIdUuidAndRange) {
  const auto list = Find("Live Set");
  pm::ReadRecordRequest byUuid;
  byUuid.set_uuid(list.info().uuid());
  pm::ReadRecordResponse record;
  engine_.ReadRecord(byUuid, &record);
  ASSERT_EQ(record.result(), pm::RESULT_OK);
  EXPECT_EQ(record.record().id(), list.id());
  EXPECT_EQ(record.record().data_type(), sdb::DATA_TYPE_SOUND_LIST);
  // The set list refers to the rows of its two distinct performances.
  EXPECT_EQ(record.record().reference_id_size(), 2);

  // Gives neither a row id nor a UUID: that is a wrong parameter, not a missing object.
  pm::ReadRecordRequest none;
  engine_.ReadRecord(none, &record);
  EXPECT_EQ(record.result(), pm::RESULT_WRONG_PARAMETER);

  // Two begin and end pairs, not in ascending order: 3 to 6 gives rows 3, 4 and 5, and 1 to 2
  // gives row 1. The four records come back sorted as 1, 3, 4, 5.
  pm::ReadMultipleRecordsRequest range;
  range.add_row_id(3);
  range.add_row_id(6);
  range.add_row_id(1);
  range.add_row_id(2);
  pm::ReadMultipleRecordsResponse records;
  engine_.ReadMultipleRecords(range, &records);
  ASSERT_EQ(records.result(), pm::RESULT_OK);
  ASSERT_EQ(records.record_size(), 4);
  EXPECT_EQ(records.record(0).id(), 1);
  EXPECT_EQ(records.record(3).id(), 5);

  Delete({Find("Analog Bass").id()});  // row 1 now missing
  engine_.ReadMultipleRecords(range, &records);
  EXPECT_EQ(records.result(), pm::RESULT_NO_OBJECT);
  // One missing row empties the whole answer; the three rows that still exist are not returned as
  // a partial result.
  EXPECT_EQ(records.record_size(), 0);
}

TEST_F(EditTest, CollectionsPreloadAndTheirNotifications) {
  pm::GetAllCollectionInfoResponse all;
  engine_.GetAllCollectionInfo({}, &all);
  ASSERT_EQ(all.collection_info_size(), 2);
  // Both references point into all, which therefore must not be filled again while they are in
  // use.
  const auto& factory = all.collection_info(0);
  const auto& expansion = all.collection_info(1);
  EXPECT_EQ(factory.name(), "Ulda Factory");
  EXPECT_EQ(static_cast<unsigned char>(factory.uuid()[4]), 0);  // vendor Ulda
  EXPECT_TRUE(factory.preload());
  EXPECT_EQ(expansion.name(), "Qen Expansion");
  EXPECT_EQ(static_cast<unsigned char>(expansion.uuid()[4]), 1);  // vendor Qen
  EXPECT_GT(expansion.storage_size_bytes(), 0u);
  EXPECT_LT(expansion.storage_size_bytes(), factory.storage_size_bytes());

  pm::SetCollectionPreloadRequest preload;
  preload.set_collection_uuid(expansion.uuid());
  preload.set_preload(true);
  pm::SetCollectionPreloadResponse preloaded;
  auto notes = engine_.SetCollectionPreload(preload, &preloaded);
  EXPECT_EQ(preloaded.result(), pm::RESULT_OK);
  // Fatal on a mismatch, because the next lines read notes[0].
  ASSERT_EQ(Describe(notes), "306@1");
  EXPECT_EQ(notes[0].sound_library_collection_preload_changed().uuid(), expansion.uuid());
  EXPECT_TRUE(notes[0].sound_library_collection_preload_changed().preload());
  EXPECT_TRUE(engine_.SetCollectionPreload(preload, &preloaded).empty());  // no change
  EXPECT_EQ(preloaded.result(), pm::RESULT_OK);
  // One byte short of a UUID. The engine reports it as an unknown collection rather than a wrong
  // parameter.
  preload.set_collection_uuid(expansion.uuid().substr(0, 15));
  engine_.SetCollectionPreload(preload, &preloaded);
  EXPECT_EQ(preloaded.result(), pm::RESULT_NO_OBJECT);

  // A row naming a new collection brings it; deleting its last row takes it away.
  const auto juno = Find("Juno Drift");
  auto info = juno.info();
  info.set_collection_name("My Stuff");
  ASSERT_EQ(UpdateInfo(info, &notes), pm::RESULT_OK);
  // The new collection is announced before the row that uses it, so a listener knows the
  // collection when it hears of the row.
  EXPECT_EQ(Describe(notes), "303@1 302@1:" + Range(juno.id(), juno.id() + 1));
  EXPECT_EQ(notes[0].sound_library_collection_added().name(0), "My Stuff");
  // Notifications carry the UUID as text of 36 characters, while GetCollectionUuid below answers
  // with the 16 raw bytes. The text is kept to be compared with the removal notice later.
  const std::string uuidText = notes[0].sound_library_collection_added().uuid(0);
  EXPECT_EQ(uuidText.size(), 36u);

  pm::GetCollectionNamesRequest names;
  names.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::GetCollectionNamesResponse named;
  engine_.GetCollectionNames(names, &named);
  // The new collection is listed at once, and the names come in alphabetical order.
  EXPECT_EQ(std::vector<std::string>(named.collection_name().begin(), named.collection_name().end()),
            (std::vector<std::string>{"My Stuff", "Qen Expansion", "Ulda Factory"}));
  pm::GetCollectionUuidRequest byName;
  byName.set_name("My Stuff");
  pm::GetCollectionUuidResponse uuid;
  engine_.GetCollectionUuid(byName, &uuid);
  ASSERT_EQ(uuid.result(), pm::RESULT_OK);
  EXPECT_EQ(uuid.uuid().size(), 16u);

  notes = Delete({juno.id()});
  // The reverse of the order used for adding: the row goes first, then the collection it leaves
  // empty. That is why the collection is read from notes[1].
  EXPECT_EQ(Describe(notes), "301@1:" + Range(juno.id(), juno.id() + 1) + " 304@1");
  EXPECT_EQ(notes[1].sound_library_collection_removed().uuid(0), uuidText);
  engine_.GetCollectionUuid(byName, &uuid);
  EXPECT_EQ(uuid.result(), pm::RESULT_NO_OBJECT);
}

TEST_F(EditTest, CallersOnSeveralThreads) {
  const auto rows = TotalRows();
  const auto echo = Find("Echo Chamber").id();
  // Opened before the threads start and then shared by them, so counting goes through one view
  // while others are adding rows to it.
  const auto view = CreateView();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Requests and responses belong to one pass of the loop; the threads share only the engine
        // and the two ids, which they just read.
        pm::DuplicateSoundRequest request;
        request.add_source_id(echo);
        request.set_should_rename(true);
        pm::DuplicateSoundResponse response;
        engine_.DuplicateSound(request, &response);
        EXPECT_EQ(response.result(), pm::RESULT_OK);
        pm::CountResultsRequest count;
        count.set_view_id(view);
        pm::CountResultsResponse counted;
        engine_.CountResults(count, &counted);
        // The thread's own duplicate is finished by now, so the count is at least rows + 1. It
        // cannot be exact, since the other threads add rows at the same time.
        EXPECT_GT(counted.count(), rows);
      }
    });
  }
  // The final counts are fixed only once the threads are done, and destroying a thread that was
  // not joined would end the program.
  for (auto& t : threads) t.join();
  // Four threads with 25 duplicates each: exactly 100 new rows, so no edit was lost or stored
  // twice, and the view agrees.
  EXPECT_EQ(TotalRows(), rows + 100);
  EXPECT_EQ(Count(view), rows + 100);
}
