// The sound-library service over the wire: views as the browser opens them,
// export and import, edits and the order of their notifications, refusals,
// a database that outlives the emulator, and the sound bodies themselves.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "Bank/Performance.pb.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/SingleItem.h"
#include "support/services_fixture.h"

namespace servicestest {
namespace {

using Kind = std::pair<Case, std::int64_t>;
constexpr std::int64_t kLibrary = 1;  // the object id of library-wide notifications

// "326e443a-36fb-11e9-b01c-0023dfdf0b87", the performance of every empty slot.
const std::string kInitPerformanceUuid("\x32\x6e\x44\x3a\x36\xfb\x11\xe9\xb0\x1c\x00\x23\xdf\xdf\x0b\x87", 16);

// Text keys are compared without regard to case: the paging test below accepts this order only
// after folding the names.
sdb::SortCondition ByName() {
  sdb::SortCondition sort;
  auto* key = sort.add_sort_key_order();
  key->set_key(sdb::SortCondition::KEY_NAME);
  key->set_order(sdb::SortCondition::ORDER_ASCENDING);
  return sort;
}

// Keeps the order of the records, so a comparison of two name lists checks the sort as well as the
// contents.
std::vector<std::string> Names(const std::vector<sdb::Record>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.info().name());
  return names;
}

// The cast to unsigned char comes before tolower, which is undefined for negative values other
// than EOF, and plain char may be signed. Folding is what puts a name such as "deep Current" among
// the capital D names instead of after "Z".
std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The edit helpers make their call inside Effects and overwrite the caller's notes with what it
// caused, so one Notifications variable can serve several edits in a row. They return the response
// unchecked, which lets the same helper serve accepted and refused requests.
class SoundLibraryTest : public ServicesTest {
 protected:
  // Counts the library without opening a view, which gives the view counts something independent
  // to be checked against. The answer is a flat list of begin and end pairs, end not included: 1,
  // 4, 7, 8 stands for rows 1, 2, 3 and 7, and the sum is 3 + 1 = 4.
  std::int64_t TotalRows() {
    pm::GetIdsMatchingDataTypesRequest request;
    // Only rows whose type is asked for are counted, so a data type numbered above 17 would need
    // this bound raised.
    for (int type = 0; type <= 17; ++type) request.add_data_type(static_cast<sdb::DataType>(type));
    pm::GetIdsMatchingDataTypesResponse response;
    library_->GetIdsMatchingDataTypes(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    std::int64_t total = 0;
    for (int i = 0; i + 1 < response.row_id_sparse_set_size(); i += 2) {
      total += response.row_id_sparse_set(i + 1) - response.row_id_sparse_set(i);
    }
    return total;
  }

  // The buffers travel in one request and share one result, which is what lets a bad buffer spoil
  // its neighbours. make_unique asks for new rows under new UUIDs; dry_run asks what would happen
  // without storing it.
  pm::ImportFromBufferResponse Import(const std::vector<std::string>& buffers, bool make_unique, bool dry_run,
                                      Notifications* notes) {
    pm::ImportFromBufferRequest request;
    for (const auto& b : buffers) request.add_buffer(b);
    request.set_make_unique(make_unique);
    request.set_dry_run(dry_run);
    pm::ImportFromBufferResponse response;
    *notes = Effects([&] { library_->ImportFromBuffer(request, &response, kDeadline); });
    return response;
  }

  // The request takes begin and end pairs with the end left out, so deleting row 12 is sent as 12,
  // 13.
  pm::DeleteSoundResponse Delete(std::int64_t row, Notifications* notes) {
    pm::DeleteSoundRequest request;
    request.add_id_range(row);
    request.add_id_range(row + 1);
    pm::DeleteSoundResponse response;
    *notes = Effects([&] { library_->DeleteSound(request, &response, kDeadline); });
    return response;
  }

  // With should_rename set, the copy of "Glass Organ" is stored as "Glass Organ Copy".
  pm::DuplicateSoundResponse Duplicate(std::int64_t row, Notifications* notes) {
    pm::DuplicateSoundRequest request;
    request.add_source_id(row);
    request.set_should_rename(true);
    pm::DuplicateSoundResponse response;
    *notes = Effects([&] { library_->DuplicateSound(request, &response, kDeadline); });
    return response;
  }

  // Sends back the complete stored info with only the name altered, so the UUID still points at
  // the row. The lookup by name happens before Effects starts, and the old name must still exist
  // at that moment.
  pm::UpdateObjectInfoResponse Rename(const std::string& from, const std::string& to, Notifications* notes) {
    pm::UpdateObjectInfoRequest request;
    auto* info = request.add_object_info();
    *info = RecordNamed(from).info();
    info->set_name(to);
    pm::UpdateObjectInfoResponse response;
    *notes = Effects([&] { library_->UpdateObjectInfo(request, &response, kDeadline); });
    return response;
  }
};

TEST_F(SoundLibraryTest, ViewsCountPageSearchAndSortAsTheBrowserAsks) {
  // An empty search condition filters nothing, so this view has to hold as many rows as the
  // library.
  const auto view = CreateView({}, ByName());
  const auto total = Count(view);
  EXPECT_EQ(total, TotalRows());
  // More than 40 rows guarantees at least three pages, so the loop below crosses page borders and
  // reaches a last page.
  ASSERT_GT(total, 40);

  // Pages of 20, as the browser's cache reads them, add up to the view.
  std::vector<std::string> paged;
  for (std::int64_t offset = 0; offset < total; offset += 20) {
    const auto page = Read(view, offset, 20);
    // The last page may be short: 45 rows give pages of 20, 20 and 5.
    EXPECT_EQ(static_cast<std::int64_t>(page.size()), std::min<std::int64_t>(20, total - offset));
    for (const auto& name : Names(page)) paged.push_back(name);
  }
  // Equal lists mean that neighbouring pages neither overlap nor skip a row, which the page sizes
  // alone would not show.
  EXPECT_EQ(paged, Names(Read(view)));
  EXPECT_TRUE(std::is_sorted(paged.begin(), paged.end(),
                             [](const std::string& a, const std::string& b) { return Folded(a) < Folded(b); }));
  // An offset equal to the count is an empty page, not an error.
  EXPECT_TRUE(Read(view, total, 20).empty());

  // The browser's "WSeq Lanes" filter: types 13, 14 and 15 without volume lanes.
  sdb::SearchCondition lanes;
  for (auto type : {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL,
                    sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE,
                    sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE}) {
    lanes.add_data_type(type);
  }
  lanes.add_exclude_additional_type("Volume Lane");
  pm::SetSearchConditionRequest search;
  search.set_view_id(view);
  *search.mutable_search_condition() = lanes;
  pm::SetSearchConditionResponse searched;
  // The open view takes the new condition and keeps its id. No row changed, so the view update
  // comes alone, without a library notification before it.
  const auto notes = Effects([&] { library_->SetSearchCondition(search, &searched, kDeadline); });
  EXPECT_EQ(searched.result(), pm::RESULT_OK);
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundDatabaseViewUpdated, view}}));
  // The names come back in order although the request set only a search condition: the sort given
  // at creation stays in force.
  EXPECT_EQ(Names(Read(view)),
            (std::vector<std::string>{"Gate Lane Staccato", "Master 4 Bars", "Master Free Run", "Pitch Lane Arp Up",
                                      "Pitch Lane Octaves", "Sample Lane Basic", "Shape Lane Ramp",
                                      "Step Seq Lane Random", "Timing Straight 16ths", "Timing Swing"}));

  // The keyword narrows the type filter still held in lanes, and it ignores case: "pitch" finds
  // "Pitch Lane Octaves".
  lanes.set_keyword("pitch");
  *search.mutable_search_condition() = lanes;
  library_->SetSearchCondition(search, &searched, kDeadline);
  EXPECT_EQ(Names(Read(view)), (std::vector<std::string>{"Pitch Lane Arp Up", "Pitch Lane Octaves"}));
  EXPECT_EQ(Count(view), 2);

  // A view that does not exist.
  pm::CountResultsRequest count;
  count.set_view_id(view + 99);
  pm::CountResultsResponse counted;
  library_->CountResults(count, &counted, kDeadline);
  EXPECT_EQ(counted.result(), pm::RESULT_NO_OBJECT);
}

TEST_F(SoundLibraryTest, ExportedItemsImportAsDryRunAsNewCopiesAndAsReplacements) {
  const auto view = CreateView({}, ByName());
  const auto original = RecordNamed("Brass Horizon");
  // Taken before the imports, so the three stages below start from the same bytes and the same
  // UUID.
  const std::string buffer = Export(original.id());
  const auto rows = TotalRows();

  // Dry run: the item is known, nothing changes.
  Notifications notes;
  auto imported = Import({buffer}, false, true, &notes);
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  // Nothing counts as imported, yet there is one imported_record: it reports which stored row the
  // buffer matched.
  EXPECT_EQ(imported.num_records_imported(), 0);
  ASSERT_EQ(imported.imported_record_size(), 1);
  EXPECT_TRUE(imported.imported_record(0).already_existed());
  EXPECT_EQ(imported.imported_record(0).row_id(), original.id());
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(TotalRows(), rows);

  // Made unique: a new row with a UUID of its own.
  imported = Import({buffer}, true, false, &notes);
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  EXPECT_EQ(imported.num_records_imported(), 1);
  const auto copy = imported.imported_record(0);
  EXPECT_NE(copy.uuid(), original.info().uuid());
  // The copy gets a row of its own behind the original, so the original's id stays valid for the
  // replacement stage.
  EXPECT_GT(copy.row_id(), original.id());
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundLibrarySoundAdded, kLibrary},
                                              {Notification::kSoundDatabaseViewUpdated, view}}));
  EXPECT_EQ(notes[0].sound_library_sound_added().id_range(0), copy.row_id());
  EXPECT_EQ(TotalRows(), rows + 1);

  // A changed version under the same UUID replaces the stored one in place.
  pm::Performance body;
  pm::ObjectInfo info;
  // Unpacks the buffer so that it can be written again with one difference. The UUID travels in
  // info and must stay as it is, because it is what ties the changed item to its stored row.
  ASSERT_TRUE(Oskavel::ReadSingleItemFromBuffer(buffer, &body, "Performance", pm::Performance::CURRENT_VERSION, &info));
  info.set_name("Brass Horizon II");
  std::string changed;
  ASSERT_TRUE(Oskavel::WriteSingleItemToBuffer(&changed, body, "Performance", pm::Performance::CURRENT_VERSION, &info));
  // With make_unique off, the matching UUID leads to an update in place instead of a second row.
  imported = Import({changed}, false, false, &notes);
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  EXPECT_EQ(imported.num_records_updated(), 1);
  EXPECT_TRUE(imported.imported_record(0).is_updated());
  EXPECT_EQ(imported.imported_record(0).row_id(), original.id());
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundLibrarySoundChanged, kLibrary},
                                              {Notification::kSoundDatabaseViewUpdated, view}}));
  EXPECT_EQ(ReadRecord(original.id()).record().info().name(), "Brass Horizon II");
  // Still one more than at the start: that row is the unique copy, and the replacement added none.
  EXPECT_EQ(TotalRows(), rows + 1);
}

TEST_F(SoundLibraryTest, EditsPublishTheLibraryChangeThenTheViewUpdateBeforeTheReply) {
  const auto view = CreateView({}, ByName());
  const auto count = Count(view);

  // The id is fetched before the delete because the name can no longer be looked up afterwards.
  const std::int64_t doomed = RowOf("Echo Chamber");
  Notifications notes;
  EXPECT_EQ(Delete(doomed, &notes).result(), pm::RESULT_OK);
  // The order is part of the check: clients hear what happened to the library first, then that
  // their view is out of date.
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundLibrarySoundRemoved, kLibrary},
                                              {Notification::kSoundDatabaseViewUpdated, view}}));
  EXPECT_EQ(std::vector<std::int64_t>(notes[0].sound_library_sound_removed().id_range().begin(),
                                      notes[0].sound_library_sound_removed().id_range().end()),
            (std::vector<std::int64_t>{doomed, doomed + 1}));
  EXPECT_EQ(Count(view), count - 1);

  const auto duplicated = Duplicate(RowOf("Glass Organ"), &notes);
  ASSERT_EQ(duplicated.result(), pm::RESULT_OK);
  ASSERT_EQ(duplicated.result_id_size(), 1);
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundLibrarySoundAdded, kLibrary},
                                              {Notification::kSoundDatabaseViewUpdated, view}}));
  // The copy is read back by the id from the reply, which shows that the reply names the row that
  // was stored.
  EXPECT_EQ(ReadRecord(duplicated.result_id(0)).record().info().name(), "Glass Organ Copy");

  const auto renamed = Rename("Hyper Lead", "Hyper Lead Live", &notes);
  ASSERT_EQ(renamed.result(), pm::RESULT_OK);
  EXPECT_EQ(Kinds(notes), (std::vector<Kind>{{Notification::kSoundLibrarySoundChanged, kLibrary},
                                              {Notification::kSoundDatabaseViewUpdated, view}}));
  // One row deleted, one duplicated and one renamed: -1 + 1 + 0 brings the view back to its first
  // count.
  EXPECT_EQ(Count(view), count);
}

TEST_F(SoundLibraryTest, RefusedRequestsChangeNothingAndPublishNothing) {
  // The baseline for the whole test: after the last refusal the library must still hold this many
  // rows.
  const auto rows = TotalRows();
  Notifications notes;
  // Write-protected rows are neither deleted nor changed.
  EXPECT_EQ(Delete(RowOf("Arctic Bloom"), &notes).result(), pm::RESULT_WRONG_PARAMETER);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(Rename("Crystal Keys", "Mine Now", &notes).result(), pm::RESULT_WRONG_PARAMETER);
  EXPECT_TRUE(notes.empty());
  // The reply alone would not prove that the name survived, so the record is read again.
  EXPECT_EQ(RecordNamed("Crystal Keys").info().name(), "Crystal Keys");

  // A malformed buffer spoils the whole import: the good one is not stored.
  const std::string good = Export(RowOf("Brass Horizon"));
  // Three bytes short, this buffer begins exactly like the good one and is only incomplete at its
  // end, unlike the plain text tried beside it.
  std::string truncated = good.substr(0, good.size() - 3);
  for (const auto& bad : {std::string("not a sound"), truncated}) {
    // The good buffer goes first and make_unique is on, so a service that stored items one by one
    // would already have added a row before it met the bad one.
    const auto imported = Import({good, bad}, true, false, &notes);
    EXPECT_EQ(imported.result(), pm::RESULT_FILE_CONTENT_ERROR);
    EXPECT_EQ(imported.num_records_imported(), 0);
    EXPECT_TRUE(notes.empty());
  }

  pm::DuplicateSoundResponse duplicated = Duplicate(987654, &notes);
  EXPECT_EQ(duplicated.result(), pm::RESULT_NO_OBJECT);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(TotalRows(), rows);
}

TEST_F(SoundLibraryTest, DatabaseEditsSurviveARestart) {
  // The id is kept across the restart, where it must lead to no row.
  const std::int64_t deleted = RowOf("deep Current");
  Notifications notes;
  ASSERT_EQ(Delete(deleted, &notes).result(), pm::RESULT_OK);
  const auto duplicated = Duplicate(RowOf("Falling Stars"), &notes);
  ASSERT_EQ(duplicated.result(), pm::RESULT_OK);
  ASSERT_EQ(Rename("Lunar Choir", "Lunar Choir Dark", &notes).result(), pm::RESULT_OK);
  // Counted after the three edits, so it includes the missing row and the added copy.
  const auto rows = TotalRows();

  Restart();
  EXPECT_EQ(TotalRows(), rows);
  EXPECT_EQ(ReadRecord(deleted).result(), pm::RESULT_NO_OBJECT);
  const auto copy = ReadRecord(duplicated.result_id(0));
  ASSERT_EQ(copy.result(), pm::RESULT_OK);
  // Both the row id and the UUID given out before the restart must still lead to the same copy.
  EXPECT_EQ(copy.record().info().uuid(), duplicated.result_uuid(0));
  EXPECT_EQ(copy.record().info().name(), "Falling Stars Copy");
  EXPECT_EQ(RecordNamed("Lunar Choir Dark").info().name(), "Lunar Choir Dark");
}

TEST_F(SoundLibraryTest, GeneratedRowsJoinOnlyANewDatabase) {
  const auto factory = TotalRows();
  // Used for both restarts, so the only difference between the two cases is whether a database is
  // already there.
  const auto generate = [](emulator::EmulatorOptions& options) { options.generated_rows = 500; };
  Restart(generate);
  EXPECT_EQ(TotalRows(), factory);  // the stored database keeps its rows

  // The emulator has to be gone before its folder is removed, or it would still be working on the
  // database being deleted.
  emulator_.reset();
  std::filesystem::remove_all(data.File("Database"));
  Restart(generate);
  EXPECT_EQ(TotalRows(), factory + 500);
  sdb::SearchCondition search;
  search.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  search.set_keyword("Gen Performance");
  // Of the 500 generated rows, 150 are performances whose names match the keyword.
  EXPECT_EQ(Count(CreateView(search)), 150);
}

TEST_F(SoundLibraryTest, ADamagedDatabaseStopsTheEmulatorAndIsLeftAsItIs) {
  // Stopped first, so nothing else has the database open while its bytes are read and cut.
  emulator_.reset();
  const std::string file = data.File("Database/sound-database.sqlite");
  const std::string stored = ReadWholeFile(file);
  // Guards the test itself: half of an empty file would be the same file, and nothing would be
  // damaged.
  ASSERT_GT(stored.size(), 100u);
  const std::string damaged = stored.substr(0, stored.size() / 2);
  {
    // The inner block closes the stream, which flushes the damaged bytes to disk before the
    // emulator looks at them.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  try {
    // The refusal comes out of the constructor, on the same data folder. An exception not derived
    // from std::runtime_error passes the handler below and fails the test.
    emulator::Emulator refused(OptionsFor(data.Path()));
    ADD_FAILURE() << "the emulator started on a damaged database";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
  // Compared byte for byte with the damaged content: a repair, or a new database in its place,
  // would show here.
  EXPECT_EQ(ReadWholeFile(file), damaged);
}

TEST_F(SoundLibraryTest, SoundBodiesAreSoundModelMessages) {
  pm::Performance performance;
  pm::ObjectInfo info;
  ASSERT_TRUE(Oskavel::ReadSingleItemFromBuffer(Export(RowOf("Arctic Bloom")), &performance, "Performance",
                                                pm::Performance::CURRENT_VERSION, &info));
  // The name is held twice, in the body and in the info stored beside it, and the two must agree.
  EXPECT_EQ(performance.name(), "Arctic Bloom");
  EXPECT_EQ(info.name(), "Arctic Bloom");
  EXPECT_GT(performance.track_size(), 0);

  pm::SoundList set_list;
  ASSERT_TRUE(Oskavel::ReadSingleItemFromBuffer(Export(RowOf("Live Set")), &set_list, "SoundList",
                                                pm::SoundList::CURRENT_VERSION, &info));
  // Fatal on a mismatch, because the slots are indexed up to 63 below.
  ASSERT_EQ(set_list.item_size(), 64);
  EXPECT_EQ(info.name(), "Live Set");
  const std::string echo = RecordNamed("Echo Chamber").info().uuid();
  const std::string hyper = RecordNamed("Hyper Lead").info().uuid();
  EXPECT_EQ(set_list.item(0).uuid(), echo);
  EXPECT_EQ(set_list.item(1).uuid(), hyper);
  // The same performance sits in slots 0 and 2: a list may repeat an entry, and the order of the
  // slots is kept.
  EXPECT_EQ(set_list.item(2).uuid(), echo);
  for (int slot = 3; slot < 64; ++slot) EXPECT_EQ(set_list.item(slot).uuid(), kInitPerformanceUuid) << slot;

  // Every slot names a performance the library holds.
  pm::GetRowIdsForUuidsRequest lookup;
  // Repeated UUIDs are sent as they stand, and the answer has one row id for each slot, 64 in
  // total, rather than one for each distinct performance.
  for (const auto& item : set_list.item()) lookup.add_uuid(item.uuid());
  pm::GetRowIdsForUuidsResponse found;
  library_->GetRowIdsForUuids(lookup, &found, kDeadline);
  ASSERT_EQ(found.result(), pm::RESULT_OK);
  ASSERT_EQ(found.row_id_size(), 64);
  // Slot 63 is one of the empty ones, so this shows that the performance behind empty slots is a
  // real row of the library.
  EXPECT_EQ(ReadRecord(found.row_id(63)).record().data_type(), sdb::DATA_TYPE_PERFORMANCE);
}

}  // namespace
}  // namespace servicestest
