// The sound-library rpcs beyond views and buffers: metadata by example,
// tags, text values and categories, multisample remapping, programs in
// performances, and import and export by path inside the instrument's files.
#include <filesystem>
#include <fstream>
#include <set>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "emulator/Base/DataFolder.h"
#include "emulator/SoundDatabase/RangeList.h"
#include "engine_fixture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Appends one row to a request's id ranges, which travel as flat pairs of begin and end with the
// end left out: row 5 goes in as 5, 6. A second call on the same request adds a second pair, which
// is how the tests name two separate rows.
template <typename Request>
void OneRow(Request* request, std::int64_t row) {
  request->add_id_range(row);
  request->add_id_range(row + 1);
}

// The text Describe gives for a change of two rows, lower id first whatever the order of the
// arguments: 9 and 4 give "302@1:4-5,9-10". Neighbours are not joined here, so 4 and 5 would give
// "4-5,5-6".
std::string TwoRowsDescription(std::int64_t a, std::int64_t b) {
  return "302@1:" + std::to_string(std::min(a, b)) + "-" + std::to_string(std::min(a, b) + 1) + "," +
         std::to_string(std::max(a, b)) + "-" + std::to_string(std::max(a, b) + 1);
}

// Adds nothing to EngineTest but a suite name. GoogleTest constructs the fixture anew for each
// test.
class LibraryRequestsTest : public EngineTest {};

TEST_F(LibraryRequestsTest, AnExampleHoldsTheColumnsAllRowsShareAndAnUpdateWritesThem) {
  const auto a = Find("Brass Horizon");
  const auto b = Find("Echo Chamber");
  // The rows have to agree in author and differ in name, or the example below would prove nothing:
  // with equal names COLUMN_NAME would count as shared too.
  ASSERT_EQ(a.info().author(), b.info().author());
  ASSERT_NE(a.info().name(), b.info().name());

  pm::GetExampleRecordRequest ask;
  OneRow(&ask, a.id());
  OneRow(&ask, b.id());
  ask.add_column(sdb::COLUMN_NAME);
  ask.add_column(sdb::COLUMN_AUTHOR);
  pm::GetExampleRecordResponse example;
  EXPECT_TRUE(engine_.GetExampleRecord(ask, &example).empty());
  ASSERT_EQ(example.result(), pm::RESULT_OK);
  // COLUMN_NAME was asked for as well, but the two names differ, so it is missing from the reply's
  // columns and its field stays empty.
  EXPECT_EQ(Pairs(example.column()), (std::vector<std::int64_t>{sdb::COLUMN_AUTHOR}));
  EXPECT_EQ(example.record().info().author(), a.info().author());
  EXPECT_TRUE(example.record().info().name().empty());

  // Opened before the update, so that the update has a view to report: the expected notes end in
  // "305@" and this view's id.
  const auto view = CreateView();
  pm::UpdateMetadataRequest update;
  OneRow(&update, a.id());
  OneRow(&update, b.id());
  // The listed columns decide what is written, not the fields filled in. The note is listed but
  // unset, so both rows get an empty one; the name is set but not listed, so it is ignored.
  update.add_column_to_update(sdb::COLUMN_AUTHOR);
  update.add_column_to_update(sdb::COLUMN_NOTE);
  update.mutable_example_record()->mutable_info()->set_author("New Author");
  update.mutable_example_record()->mutable_info()->set_name("not written");
  pm::UpdateMetadataResponse updated;
  const auto notes = engine_.UpdateMetadata(update, &updated);
  ASSERT_EQ(updated.result(), pm::RESULT_OK);
  EXPECT_EQ(Describe(notes), TwoRowsDescription(a.id(), b.id()) + " 305@" + std::to_string(view));
  // Finding the rows under their old names also shows that the example's name was not written.
  for (const char* name : {"Brass Horizon", "Echo Chamber"}) {
    const auto row = Find(name);
    EXPECT_EQ(row.info().author(), "New Author");
    EXPECT_TRUE(row.info().note().empty());  // the example's (empty) note
  }

  // Identity columns are not metadata to write; missing rows are refused whole.
  for (int column : {sdb::COLUMN_UUID, sdb::COLUMN_ID, sdb::COLUMN_DATA_TYPE, sdb::COLUMN_REFERENCE_UUID}) {
    // The request is reused, so its column list is emptied each round; otherwise a refusal could
    // be due to a column left from the round before.
    update.clear_column_to_update();
    update.add_column_to_update(static_cast<sdb::Column>(column));
    EXPECT_TRUE(engine_.UpdateMetadata(update, &updated).empty());
    EXPECT_EQ(updated.result(), pm::RESULT_WRONG_PARAMETER) << column;
  }
  update.clear_column_to_update();
  update.add_column_to_update(sdb::COLUMN_AUTHOR);
  // Joins the two existing rows already in the request. One unknown id is enough: nothing is
  // published for the other two either.
  OneRow(&update, 999999);
  EXPECT_TRUE(engine_.UpdateMetadata(update, &updated).empty());
  EXPECT_EQ(updated.result(), pm::RESULT_NO_OBJECT);
}

TEST_F(LibraryRequestsTest, WriteProtectedRowsRefuseEdits) {
  // The row is looked up in a second database, so this relies on the same content having the same
  // ids there as behind engine_. The last protected row wins, and 0 means none was found.
  std::int64_t protected_row = 0;
  for (const auto& row : AllRows(*OpenDatabase())) {
    if (row->info.write_protected()) protected_row = row->row_id;
  }
  ASSERT_NE(protected_row, 0);
  pm::AddTagRequest tag;
  OneRow(&tag, protected_row);
  tag.add_tag("Mine");
  pm::AddTagResponse tagged;
  EXPECT_TRUE(engine_.AddTag(tag, &tagged).empty());
  EXPECT_EQ(tagged.result(), pm::RESULT_WRONG_PARAMETER);

  // Metadata by example: refused too, also beside the protection column;
  // that column alone lifts the protection, and then the row is an
  // ordinary one.
  auto info_of = [this](std::int64_t row) {
    pm::ReadRecordRequest read;
    read.set_row_id(row);
    pm::ReadRecordResponse record;
    engine_.ReadRecord(read, &record);
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // lambda that returns an info.
    EXPECT_EQ(record.result(), pm::RESULT_OK);
    return record.record().info();
  };
  // Kept from before the edits, to be compared once the protection is gone.
  const std::string name = info_of(protected_row).name();
  for (const auto& columns : std::vector<std::vector<sdb::Column>>{
           {sdb::COLUMN_NAME}, {sdb::COLUMN_NAME, sdb::COLUMN_WRITE_PROTECTED}}) {
    pm::UpdateMetadataRequest update;
    OneRow(&update, protected_row);
    for (auto column : columns) update.add_column_to_update(column);
    update.mutable_example_record()->mutable_info()->set_name("Mine Now");
    pm::UpdateMetadataResponse updated;
    EXPECT_TRUE(engine_.UpdateMetadata(update, &updated).empty());
    // The size tells the two sets apart in a failure message: 1 is the name alone, 2 the name with
    // the protection column.
    EXPECT_EQ(updated.result(), pm::RESULT_WRONG_PARAMETER) << columns.size();
  }
  // The example leaves write_protected unset, which reads as false, so an update applied by halves
  // would have cleared the flag in the second round.
  EXPECT_TRUE(info_of(protected_row).write_protected());
  pm::UpdateMetadataRequest lift;
  OneRow(&lift, protected_row);
  // The value written is the example's unset flag, which is false. The name is set but not listed,
  // so the row must keep its old one.
  lift.add_column_to_update(sdb::COLUMN_WRITE_PROTECTED);
  lift.mutable_example_record()->mutable_info()->set_name("not written");
  pm::UpdateMetadataResponse lifted;
  EXPECT_FALSE(engine_.UpdateMetadata(lift, &lifted).empty());
  ASSERT_EQ(lifted.result(), pm::RESULT_OK);
  EXPECT_FALSE(info_of(protected_row).write_protected());
  EXPECT_EQ(info_of(protected_row).name(), name);
  const auto rows = TotalRows();
  Delete({protected_row});
  EXPECT_EQ(TotalRows(), rows - 1);
}

TEST_F(LibraryRequestsTest, TagsAreAddedOnceAndRemoved) {
  const auto row = Find("Falling Stars");
  pm::AddTagRequest add;
  OneRow(&add, row.id());
  add.add_tag("Warm");
  // The same tag twice in one request is stored once.
  add.add_tag("Warm");
  add.add_tag("Wide");
  pm::AddTagResponse added;
  EXPECT_EQ(Describe(engine_.AddTag(add, &added)),
            "302@1:" + std::to_string(row.id()) + "-" + std::to_string(row.id() + 1));
  EXPECT_TRUE(engine_.AddTag(add, &added).empty());  // nothing new: nothing published
  EXPECT_EQ(added.result(), pm::RESULT_OK);
  // auto makes a copy, so the list does not depend on how long the row returned by Find lives. The
  // comparison is exact: the row must have had no tags before, and the order of adding is kept.
  auto tags = Find("Falling Stars").info().tag();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), (std::vector<std::string>{"Warm", "Wide"}));

  pm::RemoveTagRequest remove;
  OneRow(&remove, row.id());
  remove.add_tag("Warm");
  // Removing a tag the row does not have is no error; the rest of the request is still carried
  // out.
  remove.add_tag("Absent");
  pm::RemoveTagResponse removed;
  engine_.RemoveTag(remove, &removed);
  EXPECT_EQ(removed.result(), pm::RESULT_OK);
  tags = Find("Falling Stars").info().tag();
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end()), (std::vector<std::string>{"Wide"}));

  // The request still holds "Warm", which the row has lost by now. Writing the valid tags and
  // dropping the long one would therefore publish a change; the empty notes show that the whole
  // request is refused.
  add.add_tag(std::string(300, 'x'));
  EXPECT_TRUE(engine_.AddTag(add, &added).empty());
  EXPECT_EQ(added.result(), pm::RESULT_WRONG_PARAMETER);
}

TEST_F(LibraryRequestsTest, TextValuesAndCategoriesOfAType) {
  pm::GetUniqueStringValuesRequest ask;
  ask.set_column(sdb::COLUMN_AUTHOR);
  ask.set_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::GetUniqueStringValuesResponse values;
  engine_.GetUniqueStringValues(ask, &values);
  ASSERT_EQ(values.result(), pm::RESULT_OK);
  // Built from the rows themselves. The set folds an author shared by several rows into one entry.
  std::set<std::string> expected;
  for (const auto& r : RowsOfType(sdb::DATA_TYPE_PERFORMANCE)) expected.insert(r.info().author());
  EXPECT_EQ(std::set<std::string>(values.value().begin(), values.value().end()), expected);
  // Comparing sets says nothing about order, so the order of the reply is checked by itself:
  // ascending, by byte value.
  EXPECT_TRUE(std::is_sorted(values.value().begin(), values.value().end()));

  ask.set_column(sdb::COLUMN_RATING);  // not a text
  engine_.GetUniqueStringValues(ask, &values);
  EXPECT_EQ(values.result(), pm::RESULT_WRONG_PARAMETER);

  pm::GetInstrumentsRequest instruments;
  instruments.set_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::GetInstrumentsResponse categories;
  engine_.GetInstruments(instruments, &categories);
  ASSERT_EQ(categories.result(), pm::RESULT_OK);
  // Counts the rows of the type, not the categories they fall into.
  EXPECT_EQ(categories.num_presets(), static_cast<int>(RowsOfType(sdb::DATA_TYPE_PERFORMANCE).size()));
  EXPECT_EQ(categories.main_category_size(), categories.sub_category_size());
  EXPECT_GT(categories.main_category_size(), 0);
}

TEST_F(LibraryRequestsTest, ABackupCopiesEachPerformanceBeforeItsProgramsAreBroughtUpToDate) {
  const auto performance = RowsOfType(sdb::DATA_TYPE_PERFORMANCE).front();
  pm::UpdateProgramInPerformanceRequest request;
  OneRow(&request, performance.id());
  request.set_make_backup(true);
  pm::UpdateProgramInPerformanceResponse response;
  const auto notes = engine_.UpdateProgramInPerformance(request, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  ASSERT_EQ(response.record_size(), 1);
  const auto& record = response.record(0);
  EXPECT_EQ(record.performance_row_id(), performance.id());
  // Old and new names come in lists of equal length, so no name is without its counterpart.
  EXPECT_EQ(record.old_program_name_size(), record.new_program_name_size());
  EXPECT_NE(record.backup_row_id(), 0);
  // The notes name the backup row and nothing else: no change to the performance itself was
  // published, yet the backup was still made.
  EXPECT_EQ(Describe(notes),
            "300@1:" + std::to_string(record.backup_row_id()) + "-" + std::to_string(record.backup_row_id() + 1));
  // The copy takes the source's name with " Backup" added, so "Arctic Bloom" would become "Arctic
  // Bloom Backup".
  EXPECT_EQ(Find(performance.info().name() + " Backup").id(), record.backup_row_id());

  // Only performances.
  pm::UpdateProgramInPerformanceRequest wrong;
  OneRow(&wrong, RowsOfType(sdb::DATA_TYPE_PROGRAM).front().id());
  engine_.UpdateProgramInPerformance(wrong, &response);
  EXPECT_EQ(response.result(), pm::RESULT_WRONG_PARAMETER);
}

// Multisamples come only with sample content; rows of them are put straight
// into the database here.
TEST(MultiSampleRemap, ReferencesMoveToTheSameNameInATargetBank) {
  auto db = OpenDatabase();
  auto multi_sample = [](const std::string& name, const std::string& bank, const std::string& uuid) {
    auto row = std::make_shared<emulator::SoundRow>();
    row->data_type = sdb::DATA_TYPE_MULTISAMPLE;
    // The payload is arbitrary; the checks below turn on name, bank and UUID.
    row->payload = "sample data";
    row->info.set_name(name);
    row->info.set_collection_name(bank);
    row->info.set_uuid(uuid);
    return row;
  };
  const std::string old_piano = emulator::UuidBytesOf("01d00000-0000-4000-8000-000000000001");
  const std::string new_piano = emulator::UuidBytesOf("0e000000-0000-4000-8000-000000000002");
  const std::string old_harp = emulator::UuidBytesOf("01d00000-0000-4000-8000-000000000003");
  SoundDatabase::Change change;
  // Piano is in both banks and Harp in the old one alone, which gives one sample with a
  // counterpart to move to and one without.
  change.inserts = {multi_sample("Piano", "Old Bank", old_piano), multi_sample("Piano", "New Bank", new_piano),
                    multi_sample("Harp", "Old Bank", old_harp)};
  SoundDatabase::Effect effect;
  std::string error;
  ASSERT_TRUE(db->Commit(change, &effect, &error)) << error;
  // Becomes the last program that is not write protected; 0 means there is none.
  std::int64_t referring = 0;
  for (const auto& row : AllRows(*db)) {
    if (row->data_type == sdb::DATA_TYPE_PROGRAM && !row->info.write_protected()) referring = row->row_id;
  }
  ASSERT_NE(referring, 0);
  {
    // A row read from the database is not edited in place: this is a copy with the same row_id,
    // committed as a replacement for the original.
    auto row = std::make_shared<emulator::SoundRow>(*db->Read().FindRow(referring));
    // Piano first, then harp. The checks at the end read them back by index and expect the row to
    // have no other references.
    row->info.add_reference_uuid(old_piano);
    row->info.add_reference_uuid(old_harp);
    SoundDatabase::Change reference;
    reference.replacements = {row};
    ASSERT_TRUE(db->Commit(reference, &effect, &error)) << error;
  }
  // The engine takes the database over, so db is empty from here on. All direct commits have to
  // come before this line, and later reads go through the engine.
  SoundLibraryEngine engine(std::move(db));

  pm::GetCollectionMultiSampleListRequest list;
  list.add_from_bank_name("Old Bank");
  pm::GetCollectionMultiSampleListResponse listed;
  engine.GetCollectionMultiSampleList(list, &listed);
  // Both samples of the old bank; the piano of the new bank is not listed.
  ASSERT_EQ(listed.uuid_name_size(), 2);

  pm::GetMultiSampleRemapTableRequest ask;
  // The listed entries serve unchanged as the sources to be remapped.
  for (const auto& entry : listed.uuid_name()) *ask.add_source_uuid_name() = entry;
  ask.add_target_bank_name("New Bank");
  pm::GetMultiSampleRemapTableResponse table;
  engine.GetMultiSampleRemapTable(ask, &table);
  ASSERT_EQ(table.result(), pm::RESULT_OK);
  // Piano finds its namesake in the target bank. Harp does not, so it gets no entry in the table
  // and is named in the log instead.
  ASSERT_EQ(table.remap_uuid_size(), 1);
  EXPECT_EQ(table.remap_uuid(0).from_uuid(), old_piano);
  EXPECT_EQ(table.remap_uuid(0).to_uuid(), new_piano);
  EXPECT_NE(table.result_log().find("Harp: no multisample"), std::string::npos);

  // Same sources and same target bank as the table request, so the change has to agree with the
  // table just read.
  pm::RemapMultiSampleReferencesRequest remap;
  *remap.mutable_source_uuid_name() = ask.source_uuid_name();
  *remap.mutable_target_bank_name() = ask.target_bank_name();
  pm::RemapMultiSampleReferencesResponse remapped;
  const auto notes = engine.RemapMultiSampleReferences(remap, &remapped);
  ASSERT_EQ(remapped.result(), pm::RESULT_OK);
  // One of the row's two references moves. A source without a counterpart neither fails the
  // request nor loses its reference.
  EXPECT_EQ(remapped.num_multi_sample_references_changed(), 1);
  EXPECT_EQ(Describe(notes), "302@1:" + std::to_string(referring) + "-" + std::to_string(referring + 1));
  pm::ReadRecordRequest read;
  read.set_row_id(referring);
  pm::ReadRecordResponse record;
  engine.ReadRecord(read, &record);
  ASSERT_EQ(record.record().info().reference_uuid_size(), 2);
  // The new UUID takes the place of the old one, so the order of the references is kept.
  EXPECT_EQ(record.record().info().reference_uuid(0), new_piano);
  EXPECT_EQ(record.record().info().reference_uuid(1), old_harp);

  // A source must be a whole UUID.
  remap.mutable_source_uuid_name(0)->set_uuid("short");
  // Five bytes are no UUID. The second source is still whole, but one bad entry refuses the
  // request.
  engine.RemapMultiSampleReferences(remap, &remapped);
  EXPECT_EQ(remapped.result(), pm::RESULT_WRONG_PARAMETER);
}

// --- By path -------------------------------------------------------------------

class FilesTest : public ::testing::Test {
 protected:
  // The one object id the resolver below knows as a set list; a test uses 5 as an unknown one.
  static constexpr std::int64_t kSetListObject = 77;

  FilesTest() : data_(fs::path(folder_.Path()) / "data"), engine_(OpenDatabase(), Options()) {}

  // Ties the engine to this fixture: data_ decides where a path leads, and the set list resolver
  // turns an object id into a UUID. Both functions capture this, so they are valid only as long as
  // the fixture lives.
  SoundLibraryEngine::Options Options() {
    SoundLibraryEngine::Options options;
    options.path_resolver = [this](const std::string& path, bool create) {
      return data_.ResolvePeerPath(path, create);
    };
    options.sound_list_resolver = [this](std::int64_t object, std::string* uuid) {
      // For an unknown object the output is left untouched. For the known one the UUID is read at
      // the time of the call, so a test can set it after the engine has been built.
      if (object != kSetListObject) return false;
      *uuid = set_list_uuid_;
      return true;
    };
    return options;
  }

  fs::path Files() const { return data_.files_root(); }
  // Names directly inside the folder; a subfolder counts as a name but is not entered. The
  // iterator throws if the folder does not exist.
  std::set<std::string> Listed(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // Members are built in this order and destroyed in reverse. data_ needs the folder's path, and
  // the engine's resolver uses data_, so the engine has to come after both and go before them.
  // set_list_uuid_ is built last, so its resolver must not be called while the engine is being
  // constructed.
  TempFolder folder_;
  emulator::DataFolder data_;
  SoundLibraryEngine engine_;
  std::string set_list_uuid_;
};

TEST_F(FilesTest, ExportsWriteOneFilePerItemNamedAfterIt) {
  pm::ExportAllRequest all;
  all.set_folder_path("/Export/All");
  pm::ExportAllResponse exported;
  EXPECT_TRUE(engine_.ExportAll(all, &exported).empty());
  ASSERT_EQ(exported.result(), pm::RESULT_OK);
  const auto names = Listed(Files() / "Export" / "All");
  // Two items written to the same name would leave fewer files than the number reported.
  EXPECT_EQ(static_cast<int>(names.size()), exported.num_files_exported());
  EXPECT_TRUE(names.count("Arctic Bloom.vnperf"));
  std::set<std::string> extensions;
  for (const auto& name : names) extensions.insert(fs::path(name).extension().string());
  for (const char* extension : {".vnperf", ".vnprog", ".vnsetlist", ".vnwaveseq"}) {
    EXPECT_TRUE(extensions.count(extension)) << extension;
  }
  // Each file imports as the item it came from.
  std::string payload;
  pm::ObjectInfo info;
  ASSERT_TRUE(Oskavel::ReadSingleItemBytesFile((Files() / "Export" / "All" / "Arctic Bloom.vnperf").string(), &payload,
                                               "Performance", pm::Performance::CURRENT_VERSION, &info));
  EXPECT_EQ(info.name(), "Arctic Bloom");

  // Twice into one folder: the names stay apart.
  pm::ExportLibraryRequest library;
  const auto row = AllRows(*OpenDatabase()).front();
  // The sparse set is written in pairs as well, with the end left out, so this is a single row.
  library.add_row_id_sparse_set(row->row_id);
  library.add_row_id_sparse_set(row->row_id + 1);
  // No leading slash this time. Both spellings lead to the same folder, or the listing below would
  // not grow.
  library.set_folder_path("Export/All");
  library.set_write_object_info_only(true);
  pm::ExportLibraryResponse one;
  engine_.ExportLibrary(library, &one);
  ASSERT_EQ(one.result(), pm::RESULT_OK);
  EXPECT_EQ(one.num_files_exported(), 1);
  // The first export has already used this item's name. Overwriting that file would have left the
  // count as it was.
  EXPECT_EQ(Listed(Files() / "Export" / "All").size(), names.size() + 1);

  // Paths stay inside the instrument's files.
  for (const char* outside : {"../Settings", "/Export/../..", "a\\b"}) {
    // The first path climbs out at once. The second enters Export, returns to the root and then
    // goes one step too far. The third holds a backslash.
    all.set_folder_path(outside);
    engine_.ExportAll(all, &exported);
    EXPECT_EQ(exported.result(), pm::RESULT_WRONG_PARAMETER) << outside;
  }
  // Looks at the disk as well as the result: a refusal that came after writing would leave a file
  // here.
  EXPECT_FALSE(fs::exists(fs::path(folder_.Path()) / "data" / "Settings" / "Arctic Bloom.vnperf"));
}

TEST_F(FilesTest, ASetListExportsAloneOrAsABundleWithItsPerformances) {
  // Shared ownership keeps the row usable after the loop, when the database opened for it is gone.
  std::shared_ptr<const emulator::SoundRow> list;
  for (const auto& row : AllRows(*OpenDatabase())) {
    if (row->data_type == sdb::DATA_TYPE_SOUND_LIST) list = row;
  }
  ASSERT_TRUE(list);
  // From here on the resolver answers kSetListObject with this list, so it has to be set before
  // the first export.
  set_list_uuid_ = list->Uuid();

  pm::ExportSoundListRequest lists;
  lists.add_sound_list_object_id(kSetListObject);
  lists.set_folder_path("Lists");
  pm::ExportSoundListResponse exported;
  engine_.ExportSoundList(lists, &exported);
  ASSERT_EQ(exported.result(), pm::RESULT_OK);
  EXPECT_EQ(exported.num_files_exported(), 1);
  // Added to the valid id already in the request: one unknown object makes the result NO_OBJECT.
  lists.add_sound_list_object_id(5);  // no set list
  engine_.ExportSoundList(lists, &exported);
  EXPECT_EQ(exported.result(), pm::RESULT_NO_OBJECT);

  pm::ExportSoundListBundleRequest bundle;
  bundle.set_sound_list_object_id(kSetListObject);
  bundle.set_file_path("Bundles/Live.vnbundle");
  pm::ExportSoundListBundleResponse bundled;
  engine_.ExportSoundListBundle(bundle, &bundled);
  ASSERT_EQ(bundled.result(), pm::RESULT_OK);
  pm::SoundListBundle read;
  pm::ObjectInfo info;
  ASSERT_TRUE(Oskavel::ReadSingleItemFile((Files() / "Bundles" / "Live.vnbundle").string(), &read, "SoundListBundle", 0,
                                          &info));
  // The bundle file carries the set list's own UUID in its metadata.
  EXPECT_EQ(info.uuid(), list->Uuid());
  EXPECT_EQ(read.product_type(), emulator::kProductNameCode);
  EXPECT_EQ(read.sound_list().item_size(), emulator::kSetListSlots);
  // Slots may repeat a performance, and the bundle holds no more items than there are distinct
  // values. It is a bound and not an exact number, because an empty UUID counts as a value too:
  // slots A, A, B and an empty one give three values but two performances.
  std::set<std::string> distinct;
  for (const auto& item : read.sound_list().item()) distinct.insert(item.uuid());
  EXPECT_GE(read.item_size(), 1);
  EXPECT_LE(read.item_size(), static_cast<int>(distinct.size()));
  for (const auto& item : read.item()) EXPECT_TRUE(item.has_performance());
}

TEST_F(FilesTest, ImportsReadItemFilesAndListTheOthersAsSkipped) {
  pm::ExportAllRequest all;
  all.set_folder_path("Everything");
  pm::ExportAllResponse exported;
  engine_.ExportAll(all, &exported);
  ASSERT_EQ(exported.result(), pm::RESULT_OK);
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes((Files() / "Everything" / "notes.txt").string(), "not an item", false));
  // A file in a subfolder, to show that the import goes down into folders and reports what it
  // skips there.
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes((Files() / "Everything" / "Deeper" / "also.txt").string(), "", true));

  pm::ImportFolderRequest folder;
  folder.set_path("/Everything/");
  folder.set_dry_run(true);
  pm::ImportFolderResponse imported;
  EXPECT_TRUE(engine_.ImportFolder(folder, &imported).empty());  // a dry run changes nothing
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  // A dry run still fills in the counts and the records, so a caller can see what an import would
  // bring.
  EXPECT_EQ(imported.num_files_imported(), exported.num_files_exported());
  EXPECT_EQ(imported.imported_record_size(), exported.num_files_exported());
  // Skipped files are given as paths from the root of the files, with a leading slash. The
  // comparison covers their order too.
  EXPECT_EQ(std::vector<std::string>(imported.skipped_file().begin(), imported.skipped_file().end()),
            (std::vector<std::string>{"/Everything/Deeper/also.txt", "/Everything/notes.txt"}));

  // A copy of one item under new UUIDs.
  pm::ImportFileRequest file;
  file.set_path("Everything/Arctic Bloom.vnperf");
  file.set_make_unique(true);
  pm::ImportFileResponse one;
  const auto notes = engine_.ImportFile(file, &one);
  ASSERT_EQ(one.result(), pm::RESULT_OK);
  EXPECT_EQ(one.num_records_imported(), 1);
  ASSERT_EQ(one.imported_record_size(), 1);
  // The new row's id is not known beforehand, so the comparison stops after the six characters in
  // front of it. They are the same as for the inserted backup row above.
  EXPECT_EQ(Describe(notes).substr(0, 6), "300@1:");

  // Three failures told apart by their result: a file that is there but holds no item, a name
  // without a file, and a path that leaves the files.
  for (const auto& [path, result] : std::vector<std::pair<std::string, pm::QueryResult>>{
           {"Everything/notes.txt", pm::RESULT_FILE_CONTENT_ERROR},
           {"Everything/absent.vnperf", pm::RESULT_NO_OBJECT},
           {"../Settings/GlobalSettings.ulda", pm::RESULT_WRONG_PARAMETER}}) {
    file.set_path(path);
    EXPECT_TRUE(engine_.ImportFile(file, &one).empty());
    EXPECT_EQ(one.result(), result) << path;
  }
  // A link out of the files is not followed.
  fs::create_directory_symlink(fs::path(folder_.Path()) / "data", Files() / "Link");
  // The text of this path stays inside the files; following the link is what would lead out, to
  // the data folder above them.
  folder.set_path("Link");
  engine_.ImportFolder(folder, &imported);
  EXPECT_EQ(imported.result(), pm::RESULT_WRONG_PARAMETER);
}

}  // namespace
