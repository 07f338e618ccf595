// The remote sound library against the emulator: what each operation sends
// (read back from the emulator's request log), which deadline it waits,
// when it counts as a success, and what it leaves in its outputs when the
// instrument says no, answers with a wrong count, or does not answer.
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "Bank/Performance.pb.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "client/SoundLibrary/library_fixture.h"
#include "support/hex.h"

namespace librarytest {
namespace {

using testsupport::Hex;
using testsupport::ToHex;
using Lib = RemoteSoundLibrary;

// The 16-byte form in which requests and replies carry a UUID, as opposed to the text form of
// toString().
std::string Bytes(const Poco::UUID& uuid) {
  std::string bytes;
  Oskavel::UuidToBytes(uuid, &bytes);
  return bytes;
}

// The two differ in the first group only, and kU1 sorts before kU2. Passing kU2 first therefore
// shows whether a call keeps the caller's order or sorts.
const Poco::UUID kU1("11111111-2222-4333-8444-555555555555");
const Poco::UUID kU2("99999999-2222-4333-8444-555555555555");

// A performance item as the librarian stores one.
std::string PerformanceBuffer(const std::string& name, const Poco::UUID& uuid) {
  pm::Performance performance;
  performance.set_name(name);
  // Name and UUID go into the item's header too; an import reports them back from the stored
  // record.
  pm::ObjectInfo info;
  info.set_name(name);
  info.set_uuid(Bytes(uuid));
  std::string buffer;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(
      Oskavel::WriteSingleItemToBuffer(&buffer, performance, "Performance", pm::Performance::CURRENT_VERSION, &info));
  return buffer;
}

Lib::ImportOptions ImportOptionsFor(const std::string& folder, const std::string& file) {
  Lib::ImportOptions options;
  options.path.pushDirectory(folder);
  // Without a file name the path ends at the folder, the form the folder imports use.
  if (!file.empty()) options.path.setFileName(file);
  return options;
}

class RemoteSoundLibraryTest : public LibraryTest {
 protected:
  RemoteSoundLibraryTest() : LibraryTest(LibraryEmulatorOptions(200)) {}

  // Stores a file where the instrument's peer path "/<folder>/<name>" points.
  void PutFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    const auto path = emulator_->data_folder() / "Files" / folder / name;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(path.string(), bytes, true));
  }

  // Narrows the rows of a type to those in the generated collection. A row that cannot be read is
  // silently left out, so callers check the size before they index.
  std::vector<std::int64_t> Generated(sdb::DataType type) {
    std::vector<std::int64_t> out;
    for (auto id : RowsOfType(type)) {
      sdb::Record record;
      if (Library()->ReadRecordByRowId(id, &record) && record.info().collection_name() == kGeneratedCollection) {
        out.push_back(id);
      }
    }
    return out;
  }
};

TEST_F(RemoteSoundLibraryTest, EachOperationSendsWhatItIsGiven) {
  auto lib = Library();
  Lib::ImportResult result;
  sdb::Record record;
  Reset();

  // Requests that depend only on the call: their bytes.
  const struct {
    const char* method;
    std::function<void()> call;
    std::string request;
  } bytes_cases[] = {
      {"DeleteSound",
       [&] {
         // Rows 5, 6, 7 and 10 become the pairs 5-8 and 10-11. On the wire that is field 1 (0A),
         // four bytes long (04), then 05 08 0A 0B.
         lib->DeleteSounds(Rows({5, 6, 7, 10}));
       },
       "0A 04 05 08 0A 0B"},
      {"DeleteAllSoundsForType",
       [&] {
         // The types keep the caller's order: 8 goes before 4, which sorting would have turned
         // round.
         lib->DeleteAllSoundsForTypes({sdb::DATA_TYPE_SCALE, sdb::DATA_TYPE_PROGRAM});
       },
       "0A 02 08 04"},
      {"DuplicateSound",
       [&] {
         Lib::DuplicateResult duplicates;
         // Ids go one by one here, not as ranges: 0A 14 is 10 and 20. The two flags follow as
         // fields 2 and 3.
         lib->DuplicateSounds({10, 20}, {true, true}, &duplicates);
       },
       "0A 02 0A 14 10 01 18 01"},
      {"GetIdsMatchingDataTypes",
       [&] {
         RowIdSet ids;
         lib->GetIdsMatchingDataTypes({sdb::DATA_TYPE_PERFORMANCE, sdb::DATA_TYPE_PROGRAM}, &ids);
       },
       "0A 02 05 04"},
      {"GetUniqueStringValues",
       [&] {
         std::set<std::string> values;
         // Column 9 is field 1 and type 4 is field 2.
         lib->GetUniqueStringValues(sdb::COLUMN_AUTHOR, &values, sdb::DATA_TYPE_PROGRAM);
       },
       "08 09 10 04"},
      {"GetCollectionNames",
       [&] {
         std::vector<std::string> names;
         lib->GetCollectionNames({sdb::DATA_TYPE_PROGRAM, sdb::DATA_TYPE_PERFORMANCE}, &names);
       },
       "0A 02 04 05"},
      {"GetInstruments",
       [&] {
         std::vector<std::pair<std::string, std::string>> instruments;
         int presets = 0;
         lib->GetInstruments(sdb::DATA_TYPE_PERFORMANCE, &instruments, &presets);
       },
       "08 05"},
      {"ReadRecord", [&] { lib->ReadRecordByRowId(300, &record); }, "08 AC 02"},
      // Single ids collapse into ranges: 7, 8, 9 and 20 go as two pairs.
      {"ReadMultipleRecords",
       [&] {
         Lib::RecordList records;
         // The second 8 adds nothing, as the ids pass through a set of rows first.
         lib->ReadMultipleRecords({7, 8, 9, 20, 8}, &records);
       },
       "0A 04 07 0A 14 15"},
      {"ExportToBuffer",
       [&] {
         std::vector<std::string> buffers;
         // 300 takes two varint bytes: its low seven bits, 0x2C, with the continuation bit give
         // AC, and the rest is 02. The length 03 therefore counts bytes, not ids.
         lib->ExportToBuffers({5, 300}, &buffers);
       },
       "0A 03 05 AC 02"},
      {"UpdateProgramInPerformance",
       [&] {
         RowIdSet ids;
         ids.AddRange(3, 5);
         ids.AddRange(10, 11);
         Lib::UpdateProgramInPerformanceResult updated;
         // The ranges go as the pairs 3-5 and 10-11, and the flag as field 2 (10 01).
         lib->UpdateProgramInPerformance(ids, true, &updated);
       },
       "0A 04 03 05 0A 0B 10 01"},
      {"PerformSoundConversionTasks",
       [&] {
         RowIdSet ids;
         // The set is output only; the request holds nothing but the flag.
         lib->PerformSoundConversionTasks(&ids, true);
       },
       "08 01"},
      {"RebuildDatabase", [&] { lib->RebuildDatabase(&result); }, ""},
      {"AddTag", [&] { lib->AddTags(Rows({1}), {"abc"}); }, "0A 02 01 02 12 03 61 62 63"},
      {"RemoveTag", [&] { lib->RemoveTags(Rows({1}), {"abc"}); }, "0A 02 01 02 12 03 61 62 63"},
  };
  for (const auto& c : bytes_cases) {
    SCOPED_TRACE(c.method);
    // The log keeps earlier requests of the same method, so the check is for exactly one more than
    // before.
    const std::size_t before = Count(c.method);
    c.call();
    const auto logged = emulator_->hooks().Requests(kService, c.method);
    // ASSERT, since back() below needs an entry to read.
    ASSERT_EQ(logged.size(), before + 1);
    EXPECT_EQ(ToHex(logged.back().request), c.request);
  }

  // Paths go as text with "/" between the parts; the import options as given.
  auto options = ImportOptionsFor("Import", "a.vnperf");
  options.soundListNameToCreate = "New List";
  options.makeUnique = true;
  options.dryRun = true;
  // The return value is left aside in these calls: what counts here is the request, not whether
  // the path exists.
  lib->ImportFile(options, &result);
  auto file = LastLogged<pm::ImportFileRequest>("ImportFile");
  EXPECT_EQ(file.path(), "Import/a.vnperf");
  EXPECT_EQ(file.sound_list_name_to_create(), "New List");
  EXPECT_TRUE(file.make_unique());
  EXPECT_TRUE(file.dry_run());
  lib->ImportFolder(options, &result);
  // A file name in the options is not stripped for a folder import; the whole path goes out as it
  // is.
  EXPECT_EQ(LastLogged<pm::ImportFolderRequest>("ImportFolder").path(), "Import/a.vnperf");

  // Buffers in order with the two flags; the path and the set-list name stay home.
  lib->ImportFromBuffers({"one", "two"}, options, &result);
  auto buffers = LastLogged<pm::ImportFromBufferRequest>("ImportFromBuffer");
  ASSERT_EQ(buffers.buffer_size(), 2);
  EXPECT_EQ(buffers.buffer(1), "two");
  EXPECT_TRUE(buffers.make_unique());
  EXPECT_TRUE(buffers.dry_run());

  // UUIDs as their 16 bytes, in the caller's order.
  std::vector<std::int64_t> row_ids;
  // kU2 first although it sorts second, so a sorted request would be noticed.
  lib->GetRowIdsForUuids({kU2, kU1}, &row_ids);
  auto lookup = LastLogged<pm::GetRowIdsForUuidsRequest>("GetRowIdsForUuids");
  ASSERT_EQ(lookup.uuid_size(), 2);
  EXPECT_EQ(lookup.uuid(0), Bytes(kU2));
  EXPECT_EQ(lookup.uuid(1), Bytes(kU1));
  lib->ReadRecordByUuid(kU1, &record);
  // The UUID travels in field 2 with length 0x10, where a lookup by row uses field 1.
  EXPECT_EQ(ToHex(emulator_->hooks().Requests(kService, "ReadRecord").back().request), "12 10 " + ToHex(Bytes(kU1)));

  // Columns each once, ascending; a single row as its one pair.
  Lib::ColumnSet columns{sdb::COLUMN_NAME, sdb::COLUMN_UUID};
  // The column set is both input and output: it names the columns to compare and is emptied once a
  // reply has come.
  lib->GetExampleRecord(Rows({4, 5}), &columns, &record);
  auto example = LastLogged<pm::GetExampleRecordRequest>("GetExampleRecord");
  EXPECT_EQ(std::vector<int>(example.column().begin(), example.column().end()),
            (std::vector<int>{sdb::COLUMN_UUID, sdb::COLUMN_NAME}));
  sdb::Record values;
  values.mutable_info()->set_author("Someone");
  // Row 5 goes as the range 5-6. Two columns are listed though the record sets only the author;
  // the record is sent as given.
  lib->UpdateMetadataOfRow(5, {sdb::COLUMN_AUTHOR, sdb::COLUMN_NAME}, values);
  auto update = LastLogged<pm::UpdateMetadataRequest>("UpdateMetadata");
  EXPECT_EQ(std::vector<std::int64_t>(update.id_range().begin(), update.id_range().end()),
            (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(std::vector<int>(update.column_to_update().begin(), update.column_to_update().end()),
            (std::vector<int>{sdb::COLUMN_NAME, sdb::COLUMN_AUTHOR}));
  EXPECT_EQ(update.example_record().info().author(), "Someone");

  // Multisample sources one per entry in UUID order, banks ascending.
  std::string log;
  // Both arguments are given in descending order to show that they leave sorted.
  lib->RemapMultiSampleReferences({{kU2, "two"}, {kU1, "one"}}, {"z", "a"}, &log);
  auto remap = LastLogged<pm::RemapMultiSampleReferencesRequest>("RemapMultiSampleReferences");
  ASSERT_EQ(remap.source_uuid_name_size(), 2);
  EXPECT_EQ(remap.source_uuid_name(0).uuid(), Bytes(kU1));
  EXPECT_EQ(remap.source_uuid_name(0).name(), "one");
  EXPECT_EQ(std::vector<std::string>(remap.target_bank_name().begin(), remap.target_bank_name().end()),
            (std::vector<std::string>{"a", "z"}));
  Lib::UuidMap table;
  lib->GetMultiSampleRemapTable({{kU1, "one"}}, {"b"}, &table, &log);
  EXPECT_EQ(LastLogged<pm::GetMultiSampleRemapTableRequest>("GetMultiSampleRemapTable").target_bank_name(0), "b");
  Lib::UuidNameList multi_samples;
  // "b", "a" goes out as "a", "b", each string with its own tag and length.
  lib->GetCollectionMultiSampleList(&multi_samples, {"b", "a"});
  EXPECT_EQ(ToHex(emulator_->hooks().Requests(kService, "GetCollectionMultiSampleList").back().request),
            "0A 01 61 0A 01 62");

  // Preload: only a change of the cached flag goes out (an unknown
  // collection counts as not preloaded).
  EXPECT_TRUE(lib->SetCollectionPreload(kU1, false));
  EXPECT_EQ(Count("SetCollectionPreload"), 0u);
  // On differs from the assumed off, so this one is sent even though the collection is unknown.
  lib->SetCollectionPreload(kU1, true);
  EXPECT_EQ(ToHex(emulator_->hooks().Requests(kService, "SetCollectionPreload").back().request),
            "0A 10 " + ToHex(Bytes(kU1)) + " 10 01");
}

// Each operation runs against an instrument that answers 500 ms late, with
// a short deadline of 150 ms and a long one of 5 s: the short ones fail, the
// others wait for the answer.
TEST_F(RemoteSoundLibraryTest, EachOperationWaitsItsOwnDeadline) {
  auto lib = Library();
  const auto performances = Generated(sdb::DATA_TYPE_PERFORMANCE);
  const auto programs = Generated(sdb::DATA_TYPE_PROGRAM);
  // The cases index performances 0 to 9 and programs 0 and 1.
  ASSERT_GE(performances.size(), 10u);
  ASSERT_GE(programs.size(), 2u);
  std::string exported;
  // The inputs are fetched now, before any delay or shortened deadline applies; later these calls
  // could time out themselves.
  ASSERT_TRUE(lib->ExportToBuffer(performances[0], &exported));
  Poco::UUID uuid;
  ASSERT_TRUE(lib->GetUuidOfRow(performances[1], &uuid));
  sdb::Record record;
  ASSERT_TRUE(lib->ReadRecordByRowId(performances[2], &record));
  // Two separate folders, so that the folder import meets just its own file.
  PutFile("Import", "one.vnperf", PerformanceBuffer("From A File", kU1));
  PutFile("Folder", "two.vnperf", PerformanceBuffer("From A Folder", kU2));
  Oskavel::SoundLibraryBase::CollectionInfo factory;
  Poco::UUID factory_uuid;
  for (const auto& [id, info] : lib->GetCollections()) {
    if (info.name == "Ulda Factory") factory_uuid = id, factory = info;
  }
  // A UUID starts out null, so this catches a loop that found no collection of that name.
  ASSERT_FALSE(factory_uuid.isNull());

  // kFixed cases are expected to outlast the late answer just like kLong ones; the check at the
  // end only parts kShort from the rest.
  enum Class { kShort, kLong, kFixed };
  struct Case {
    const char* method;
    Class deadline;
    // Returns whether the operation succeeded. Where the library gives no such result, the lambda
    // derives it from an output.
    std::function<bool()> call;
  };
  auto note = record.info();
  // Changes the stored info, so that UpdateObjectInfo has something to write.
  note.set_note("changed");
  const std::vector<Case> cases = {
      {"ImportFile", kLong,
       [&] {
         Lib::ImportResult r;
         return lib->ImportFile(ImportOptionsFor("Import", "one.vnperf"), &r);
       }},
      {"ImportFolder", kLong,
       [&] {
         Lib::ImportResult r;
         return lib->ImportFolder(ImportOptionsFor("Folder", ""), &r);
       }},
      {"ImportFromBuffer", kLong,
       [&] {
         Lib::ImportResult r;
         return lib->ImportFromBuffer(exported, {}, &r);
       }},
      {"UpdateObjectInfo", kLong,
       [&] {
         std::int64_t row = 0;
         return lib->UpdateObjectInfo(note, &row);
       }},
      {"RebuildDatabase", kShort,
       [&] {
         Lib::ImportResult r;
         return lib->RebuildDatabase(&r);
       }},
      {"GetExampleRecord", kShort,
       [&] {
         Lib::ColumnSet columns{sdb::COLUMN_AUTHOR};
         return lib->GetExampleRecord(Rows({performances[3]}), &columns, &record);
       }},
      {"UpdateMetadata", kLong,
       [&] {
         sdb::Record values;
         values.mutable_info()->set_author("Someone");
         return lib->UpdateMetadata(Rows({performances[4]}), {sdb::COLUMN_AUTHOR}, values);
       }},
      {"AddTag", kShort, [&] { return lib->AddTags(Rows({performances[5]}), {"Warm"}); }},
      {"RemoveTag", kShort, [&] { return lib->RemoveTags(Rows({performances[5]}), {"Cold"}); }},
      {"DeleteSound", kLong, [&] { return lib->DeleteSounds(Rows({performances[6]})); }},
      {"DeleteAllSoundsForType", kLong, [&] { return lib->DeleteAllSoundsForTypes({sdb::DATA_TYPE_SCALE}); }},
      {"DuplicateSound", kLong,
       [&] {
         Lib::DuplicateResult r;
         return lib->DuplicateSounds({performances[7]}, {true, true}, &r);
       }},
      {"GetIdsMatchingDataTypes", kShort,
       [&] {
         RowIdSet ids;
         return lib->GetIdsMatchingDataTypes({sdb::DATA_TYPE_EFFECT}, &ids);
       }},
      {"GetRowIdsForUuids", kShort,
       [&] {
         std::int64_t row = 0;
         return lib->GetRowIdForUuid(uuid, &row);
       }},
      {"GetUniqueStringValues", kShort,
       [&] {
         std::set<std::string> values;
         return lib->GetUniqueStringValues(sdb::COLUMN_AUTHOR, &values, sdb::DATA_TYPE_UNKNOWN);
       }},
      {"GetCollectionNames", kShort,
       [&] {
         std::vector<std::string> names;
         return lib->GetCollectionNames({sdb::DATA_TYPE_PROGRAM}, &names);
       }},
      {"GetTotalWaveMotionDataSize", kShort, [&] { return lib->GetTotalWaveMotionDataSize() > 0; }},
      {"GetInstruments", kShort,
       [&] {
         std::vector<std::pair<std::string, std::string>> instruments;
         // GetInstruments reports no success of its own. -1 stays when no answer comes, so a
         // positive count shows that one did.
         int presets = -1;
         lib->GetInstruments(sdb::DATA_TYPE_PROGRAM, &instruments, &presets);
         return presets > 0;
       }},
      {"ReadRecord", kShort,
       [&] {
         sdb::Record r;
         return lib->ReadRecordByRowId(performances[8], &r);
       }},
      {"ReadMultipleRecords", kShort,
       [&] {
         Lib::RecordList r;
         return lib->ReadMultipleRecords({performances[8], performances[9]}, &r);
       }},
      {"ExportToBuffer", kLong,
       [&] {
         std::vector<std::string> buffers;
         return lib->ExportToBuffers({programs[0], programs[1]}, &buffers);
       }},
      {"SetCollectionPreload", kShort, [&] { return lib->SetCollectionPreload(factory_uuid, !factory.preload); }},
      {"GetCollectionMultiSampleList", kShort,
       [&] {
         Lib::UuidNameList list;
         return lib->GetCollectionMultiSampleList(&list, {"Ulda Factory"});
       }},
      {"RemapMultiSampleReferences", kShort,
       [&] {
         std::string log;
         lib->RemapMultiSampleReferences({{kU1, "Nothing"}}, {"Ulda Factory"}, &log);
         // A failed call returns 0 as well, so the text the instrument puts into the log is the
         // sign of an answer.
         return !log.empty();
       }},
      {"GetMultiSampleRemapTable", kFixed,
       [&] {
         Lib::UuidMap table;
         std::string log;
         return lib->GetMultiSampleRemapTable({{kU1, "Nothing"}}, {"Ulda Factory"}, &table, &log);
       }},
      {"UpdateProgramInPerformance", kFixed,
       [&] {
         Lib::UpdateProgramInPerformanceResult r;
         return lib->UpdateProgramInPerformance(Rows({performances[9]}), false, &r);
       }},
      {"PerformSoundConversionTasks", kFixed,
       [&] {
         RowIdSet ids;
         return lib->PerformSoundConversionTasks(&ids, false);
       }},
  };

  // Each succeeds when the instrument answers at once.
  for (const auto& c : cases) {
    // These two remove rows for good. A trial run would take away what the delayed run is meant to
    // delete.
    if (std::string(c.method) == "DeleteSound" || std::string(c.method) == "DeleteAllSoundsForType") continue;
    // Without this baseline, a short case could fail below for another reason than its deadline
    // and still look right.
    EXPECT_TRUE(c.call()) << c.method << " fails even without delay";
  }
  // The preload flag back as it was, once the instrument's notification of
  // the change has reached the map.
  ASSERT_TRUE(client_->Checkpoint(2000));
  // SetCollectionPreload sends a request only when the cached flag changes. If the map still held
  // the flipped value, the delayed case would return true at once without asking the instrument,
  // and its deadline would go untested.
  ASSERT_TRUE(lib->SetCollectionPreload(factory_uuid, factory.preload));
  ASSERT_TRUE(client_->Checkpoint(2000));
  Oskavel::SoundLibraryBase::CollectionInfo now;
  ASSERT_TRUE(lib->GetCollection(factory_uuid, &now));
  // The delayed case asks for the opposite of factory.preload, so the cache has to hold the
  // original value again.
  ASSERT_EQ(now.preload, factory.preload);

  for (const auto& c : cases) Delay(c.method, 500);
  // An answer after 500 ms is far beyond 150 ms and well within 5 s, which leaves both sides a
  // wide margin.
  client_->set_short_deadline(150);
  client_->set_long_deadline(5000);
  std::vector<std::future<bool>> outcomes;
  // Started together, so the waiting takes about as long as the slowest call and not the sum of
  // them all.
  for (const auto& c : cases) outcomes.push_back(std::async(std::launch::async, c.call));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Results come in the order of the cases, which lets the message name the method that broke
    // its rule.
    EXPECT_EQ(outcomes[i].get(), cases[i].deadline != kShort)
        << cases[i].method
        << (cases[i].deadline == kShort ? " waited longer than the short deadline" : " gave up before its answer");
  }
}

// The instrument answers RESULT_GENERIC_FAILURE after doing the work: every
// operation reports failure and leaves its outputs as its rule says.
TEST_F(RemoteSoundLibraryTest, AFailedResultIsAFailure) {
  auto lib = Library();
  const auto performances = Generated(sdb::DATA_TYPE_PERFORMANCE);
  ASSERT_GE(performances.size(), 4u);
  std::string exported;
  // Inputs are read before a failure is set up, so these two calls still succeed.
  ASSERT_TRUE(lib->ExportToBuffer(performances[0], &exported));
  sdb::Record stored;
  ASSERT_TRUE(lib->ReadRecordByRowId(performances[1], &stored));
  // Starts with values no default would have, so a cleared output and an untouched one can be told
  // apart.
  Lib::ImportResult sentinel;
  sentinel.numFilesImported = 77;
  sentinel.skippedFiles = {"kept"};
  sdb::Record marked;
  marked.set_id(77);

  const struct {
    const char* method;
    std::function<void()> check;
  } cases[] = {
      {"ImportFolder",
       [&] {
         auto result = sentinel;
         EXPECT_FALSE(lib->ImportFolder(ImportOptionsFor("Nowhere", ""), &result));
         // ImportFolder differs from the other imports here: its result is written on success
         // only.
         EXPECT_EQ(result.numFilesImported, 77);  // untouched
       }},
      {"ImportFile",
       [&] {
         auto result = sentinel;
         EXPECT_FALSE(lib->ImportFile(ImportOptionsFor("Nowhere", "x"), &result));
         EXPECT_EQ(result.numFilesImported, 0);  // cleared
         EXPECT_TRUE(result.skippedFiles.empty());
       }},
      {"ImportFromBuffer",
       [&] {
         auto result = sentinel;
         EXPECT_FALSE(lib->ImportFromBuffer(exported, {}, &result));
         EXPECT_EQ(result.numFilesImported, 0);
         EXPECT_TRUE(result.importedRecords.empty());
       }},
      {"RebuildDatabase",
       [&] {
         auto result = sentinel;
         EXPECT_FALSE(lib->RebuildDatabase(&result));
         // Cleared like the results of ImportFile and ImportFromBuffer, although nothing was
         // imported.
         EXPECT_EQ(result.numFilesImported, 0);
       }},
      {"UpdateObjectInfo",
       [&] {
         std::int64_t row = 77;
         EXPECT_FALSE(lib->UpdateObjectInfo(stored.info(), &row));
         // The version for one record keeps the caller's row on failure, while the version for
         // several empties its set.
         EXPECT_EQ(row, 77);
         RowIdSet updated = Rows({1});
         EXPECT_FALSE(lib->UpdateObjectInfos({stored.info()}, &updated));
         EXPECT_EQ(updated.Count(), 0);
       }},
      {"GetExampleRecord",
       [&] {
         Lib::ColumnSet columns{sdb::COLUMN_NAME};
         auto example = marked;
         EXPECT_FALSE(lib->GetExampleRecord(Rows({performances[1]}), &columns, &example));
         EXPECT_TRUE(columns.empty());  // a reply came: emptied
         // The columns are emptied but the example record stays, so after a failure the two
         // outputs no longer belong together.
         EXPECT_EQ(example.id(), 77);
       }},
      {"UpdateMetadata",
       [&] { EXPECT_FALSE(lib->UpdateMetadata(Rows({performances[2]}), {sdb::COLUMN_NOTE}, stored)); }},
      {"AddTag", [&] { EXPECT_FALSE(lib->AddTags(Rows({performances[2]}), {"t"})); }},
      {"RemoveTag", [&] { EXPECT_FALSE(lib->RemoveTags(Rows({performances[2]}), {"t"})); }},
      {"DeleteSound", [&] { EXPECT_FALSE(lib->DeleteSounds(Rows({performances[3]}))); }},
      {"DeleteAllSoundsForType", [&] { EXPECT_FALSE(lib->DeleteAllSoundsForTypes({sdb::DATA_TYPE_EFFECT})); }},
      {"DuplicateSound",
       [&] {
         Lib::DuplicateResult result;
         result.resultIds = {1};
         EXPECT_FALSE(lib->DuplicateSounds({performances[2]}, {}, &result));
         // The old ids stay as they were, and no UUIDs are added beside them.
         EXPECT_EQ(result.resultIds, (std::vector<std::int64_t>{1}));
         EXPECT_TRUE(result.resultUuids.empty());
       }},
      {"GetIdsMatchingDataTypes",
       [&] {
         RowIdSet ids = Rows({9});
         EXPECT_FALSE(lib->GetIdsMatchingDataTypes({sdb::DATA_TYPE_PROGRAM}, &ids));
         EXPECT_EQ(Values(ids), (std::vector<std::int64_t>{9}));
       }},
      {"GetRowIdsForUuids",
       [&] {
         std::vector<std::int64_t> rows = {9};
         Poco::UUID uuid;
         Oskavel::UuidFromBytes(stored.info().uuid(), &uuid);
         // The UUID belongs to a stored sound, so the lookup itself would work and the failure can
         // only come from the result code.
         EXPECT_FALSE(lib->GetRowIdsForUuids({uuid}, &rows));
         EXPECT_EQ(rows, (std::vector<std::int64_t>{9}));
       }},
      {"GetUniqueStringValues",
       [&] {
         std::set<std::string> values = {"kept"};
         EXPECT_FALSE(lib->GetUniqueStringValues(sdb::COLUMN_AUTHOR, &values, sdb::DATA_TYPE_UNKNOWN));
         EXPECT_EQ(values, (std::set<std::string>{"kept"}));
       }},
      {"GetCollectionNames",
       [&] {
         std::vector<std::string> names = {"kept"};
         EXPECT_FALSE(lib->GetCollectionNames({sdb::DATA_TYPE_PROGRAM}, &names));
         EXPECT_EQ(names, (std::vector<std::string>{"kept"}));
       }},
      {"GetTotalWaveMotionDataSize", [&] { EXPECT_EQ(lib->GetTotalWaveMotionDataSize(), 0u); }},
      {"GetInstruments",
       [&] {
         std::vector<std::pair<std::string, std::string>> instruments;
         int presets = 77;
         // No return value to check: the failure shows in the list staying empty and the preset
         // count keeping its 77.
         lib->GetInstruments(sdb::DATA_TYPE_PROGRAM, &instruments, &presets);
         EXPECT_TRUE(instruments.empty());
         EXPECT_EQ(presets, 77);
       }},
      {"ReadRecord",
       [&] {
         auto record = marked;
         EXPECT_FALSE(lib->ReadRecordByRowId(performances[1], &record));
         EXPECT_EQ(record.id(), 77);
         Poco::UUID uuid = kU1;
         // GetUuidOfRow goes through the ReadRecord method too, so the same prepared answer makes
         // it fail, and the UUID stays.
         EXPECT_FALSE(lib->GetUuidOfRow(performances[1], &uuid));
         EXPECT_EQ(uuid, kU1);
       }},
      {"ReadMultipleRecords",
       [&] {
         Lib::RecordList records;
         records.Add()->set_id(77);
         EXPECT_FALSE(lib->ReadMultipleRecords({performances[1]}, &records));
         // The list keeps its one old record; nothing is appended or cleared.
         ASSERT_EQ(records.size(), 1);
         EXPECT_EQ(records.Get(0).id(), 77);
       }},
      {"ExportToBuffer",
       [&] {
         // Even with its buffer, a failed export is not taken.
         std::string buffer = "kept";
         EXPECT_FALSE(lib->ExportToBuffer(performances[1], &buffer));
         EXPECT_EQ(buffer, "kept");
         std::vector<std::string> buffers;
         EXPECT_FALSE(lib->ExportToBuffers({performances[1], performances[2]}, &buffers));
         // The list version sizes its output to the number of rows asked for even on failure, so
         // the size says nothing about success.
         EXPECT_EQ(buffers.size(), 2u);
       }},
      {"SetCollectionPreload",
       [&] { EXPECT_FALSE(lib->SetCollectionPreload(Poco::UUID("556c6461-0100-0000-0010-000000000002"), true)); }},
      {"GetCollectionMultiSampleList",
       [&] {
         Lib::UuidNameList list = {{kU1, "kept"}};
         // The earlier entry stays in the list.
         EXPECT_FALSE(lib->GetCollectionMultiSampleList(&list, {"Ulda Factory"}));
         EXPECT_EQ(list.size(), 1u);
       }},
      {"RemapMultiSampleReferences",
       [&] {
         std::string log = "kept";
         // The count is 0 on failure, but the log is still overwritten.
         EXPECT_EQ(lib->RemapMultiSampleReferences({{kU1, "x"}}, {"Ulda Factory"}, &log), 0);
         EXPECT_NE(log, "kept");  // the instrument's report of what went wrong
       }},
      {"GetMultiSampleRemapTable",
       [&] {
         Lib::UuidMap table = {{kU1, kU2}};
         std::string log = "kept";
         // Unlike RemapMultiSampleReferences, this one keeps both table and log when the result is
         // a failure.
         EXPECT_FALSE(lib->GetMultiSampleRemapTable({{kU1, "x"}}, {"Ulda Factory"}, &table, &log));
         EXPECT_EQ(table.size(), 1u);
         EXPECT_EQ(log, "kept");
       }},
      {"UpdateProgramInPerformance",
       [&] {
         // What the instrument did is reported all the same.
         Lib::UpdateProgramInPerformanceResult result;
         // Callers have to look at the return value: a filled result list does not mean success.
         EXPECT_FALSE(lib->UpdateProgramInPerformance(Rows({performances[1]}), false, &result));
         ASSERT_EQ(result.size(), 1u);
         EXPECT_EQ(result[0].performanceRowId, performances[1]);
       }},
      {"PerformSoundConversionTasks",
       [&] {
         RowIdSet ids = Rows({5});
         EXPECT_FALSE(lib->PerformSoundConversionTasks(&ids, false));
         // The reply replaces the set although it reports a failure, so the 5 is gone.
         EXPECT_EQ(ids.Count(), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    AnswerResult(c.method, pm::RESULT_GENERIC_FAILURE);
    c.check();
    // Behaviours would otherwise pile up, and a later case could fail because of an earlier
    // method's answer.
    emulator_->hooks().ClearBehaviours();
  }
}

// Without an answer (a transport error) nothing is written, except where a
// rule clears an output before the call.
TEST_F(RemoteSoundLibraryTest, NoAnswerLeavesTheOutputs) {
  auto lib = Library();
  emulator::MethodBehaviour refuse;
  // The call itself fails, so there is no response at all, unlike a response that carries a
  // failure result.
  refuse.fail_code = -5;
  for (const char* method :
       {"GetExampleRecord", "PerformSoundConversionTasks", "ImportFile", "RemapMultiSampleReferences",
        "UpdateProgramInPerformance", "GetTotalWaveMotionDataSize"}) {
    SetBehaviour(method, refuse);
  }
  Lib::ColumnSet columns{sdb::COLUMN_NAME};
  sdb::Record example;
  example.set_id(77);
  EXPECT_FALSE(lib->GetExampleRecord(Rows({1}), &columns, &example));
  // Compare the failed result above: without a reply the columns are not emptied.
  EXPECT_EQ(columns.size(), 1u);
  EXPECT_EQ(example.id(), 77);
  RowIdSet ids = Rows({5});
  EXPECT_FALSE(lib->PerformSoundConversionTasks(&ids, false));
  // The set survives here, while a reply with a failure result empties it.
  EXPECT_EQ(ids.Count(), 1);
  Lib::ImportResult result;
  result.numRecordsImported = 3;
  EXPECT_FALSE(lib->ImportFile(ImportOptionsFor("Import", "x"), &result));
  // ImportFile clears its result before it sends, so the 3 is lost even without an answer.
  EXPECT_EQ(result.numRecordsImported, 0);
  std::string log = "kept";
  EXPECT_EQ(lib->RemapMultiSampleReferences({{kU1, "x"}}, {}, &log), 0);
  // The log is written from a reply, and none came.
  EXPECT_EQ(log, "kept");
  Lib::UpdateProgramInPerformanceResult updated;
  EXPECT_FALSE(lib->UpdateProgramInPerformance(Rows({1}), false, &updated));
  EXPECT_TRUE(updated.empty());
  // A size of 0 can therefore also mean that the call failed.
  EXPECT_EQ(lib->GetTotalWaveMotionDataSize(), 0u);
}

// Lists that must match the request one for one: one entry fewer or more
// than asked for is a failure, and the outputs stay as the rules say.
TEST_F(RemoteSoundLibraryTest, AWrongCountIsAFailure) {
  auto lib = Library();
  const auto performances = Generated(sdb::DATA_TYPE_PERFORMANCE);
  ASSERT_GE(performances.size(), 3u);
  std::vector<std::string> buffers;
  ASSERT_TRUE(lib->ExportToBuffers({performances[0], performances[1]}, &buffers));
  std::vector<Poco::UUID> uuids(3);
  // Three UUIDs are needed for the lookup below, one for each of the first three performances.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(lib->GetUuidOfRow(performances[static_cast<std::size_t>(i)], &uuids[i]));

  for (int change : {-1, 1}) {
    SCOPED_TRACE(change);
    // Changes the named list in the reply by one entry: two buffers are answered with one record
    // or with three.
    AnswerCount("ImportFromBuffer", "imported_record", change);
    Lib::ImportResult result;
    result.numRecordsImported = 9;
    EXPECT_FALSE(lib->ImportFromBuffers(buffers, {}, &result));
    // The import result is cleared in this case too, not filled with the part that did arrive.
    EXPECT_EQ(result.numRecordsImported, 0);
    EXPECT_TRUE(result.importedRecords.empty());

    AnswerCount("GetRowIdsForUuids", "row_id", change);
    std::vector<std::int64_t> rows = {5};
    // Three UUIDs get two or four row ids. Matching is by position, so no part of such a list can
    // be used.
    EXPECT_FALSE(lib->GetRowIdsForUuids(uuids, &rows));
    EXPECT_EQ(rows, (std::vector<std::int64_t>{5}));

    AnswerCount("ReadMultipleRecords", "record", change);
    Lib::RecordList records;
    records.Add()->set_id(77);
    // Rows 0 and 2 of the list are two records to expect; one or three make the call fail and
    // leave the old record in place.
    EXPECT_FALSE(lib->ReadRecordsOfSparseSet(Rows({performances[0], performances[2]}), &records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.Get(0).id(), 77);

    AnswerCount("ExportToBuffer", "buffer", change);
    std::vector<std::string> two;
    EXPECT_FALSE(lib->ExportToBuffers({performances[0], performances[1]}, &two));
    // One empty entry for each row asked for; the buffers that did arrive are not handed on.
    EXPECT_EQ(two, (std::vector<std::string>{"", ""}));
    std::string one = "kept";
    // For a single row the reply holds no buffer or two, and the caller's string is kept.
    EXPECT_FALSE(lib->ExportToBuffer(performances[0], &one));
    EXPECT_EQ(one, "kept");
    emulator_->hooks().ClearBehaviours();
  }

  // A buffer whose librarian header does not read is no export.
  pm::ExportToBufferResponse garbage;
  // The count is right this time, so the unreadable header alone makes the export fail.
  garbage.add_buffer("not a librarian buffer");
  AnswerWith("ExportToBuffer", garbage);
  std::string buffer = "kept";
  EXPECT_FALSE(lib->ExportToBuffer(performances[0], &buffer));
  EXPECT_EQ(buffer, "kept");
  std::vector<std::string> list;
  // The list version checks the header as well.
  EXPECT_FALSE(lib->ExportToBuffers({performances[0]}, &list));
}

// UUID fields of a reply count only with exactly 16 bytes.
TEST_F(RemoteSoundLibraryTest, UuidFieldsMustHaveSixteenBytes) {
  auto lib = Library();
  const std::string good = Bytes(kU1);

  pm::DuplicateSoundResponse duplicated;
  duplicated.add_result_id(1);
  duplicated.add_result_id(2);
  duplicated.add_result_uuid(good + "x");  // 17 bytes: the null UUID, in its place
  duplicated.add_result_uuid(good);
  AnswerWith("DuplicateSound", duplicated);
  Lib::DuplicateResult copies;
  ASSERT_TRUE(lib->DuplicateSounds({1, 2}, {}, &copies));
  ASSERT_EQ(copies.resultUuids.size(), 2u);
  // Ids and UUIDs pair up by position. Skipping the bad one would move the good UUID to the wrong
  // copy, so a null UUID holds its place.
  EXPECT_TRUE(copies.resultUuids[0].isNull());
  EXPECT_EQ(copies.resultUuids[1], kU1);

  pm::GetCollectionMultiSampleListResponse listed;
  auto* short_one = listed.add_uuid_name();
  // Entries of this list stand alone, so the one with 15 bytes is left out altogether.
  short_one->set_uuid(good.substr(0, 15));
  short_one->set_name("skipped");
  auto* whole = listed.add_uuid_name();
  whole->set_uuid(good);
  whole->set_name("kept");
  AnswerWith("GetCollectionMultiSampleList", listed);
  Lib::UuidNameList multi_samples;
  ASSERT_TRUE(lib->GetCollectionMultiSampleList(&multi_samples, {"a"}));
  ASSERT_EQ(multi_samples.size(), 1u);
  EXPECT_EQ(multi_samples[0].second, "kept");

  pm::GetMultiSampleRemapTableResponse table;
  auto* bad = table.add_remap_uuid();
  bad->set_from_uuid(good);
  // 32 bytes in one half of the pair are enough to drop the whole pair.
  bad->set_to_uuid(good + good);
  auto* first = table.add_remap_uuid();
  first->set_from_uuid(Bytes(kU2));
  first->set_to_uuid(Bytes(kU1));
  auto* later = table.add_remap_uuid();
  later->set_from_uuid(Bytes(kU2));
  later->set_to_uuid(Bytes(kU2));
  AnswerWith("GetMultiSampleRemapTable", table);
  Lib::UuidMap remap;
  std::string log;
  ASSERT_TRUE(lib->GetMultiSampleRemapTable({{kU1, "x"}}, {"a"}, &remap, &log));
  // Three entries came in: one is malformed, and the other two share the key kU2.
  ASSERT_EQ(remap.size(), 1u);
  EXPECT_EQ(remap[kU2], kU2);  // the later entry wins

  pm::ReadRecordResponse read;
  read.mutable_record()->mutable_info()->set_uuid(good.substr(0, 8));
  AnswerWith("ReadRecord", read);
  Poco::UUID uuid = kU2;
  ASSERT_TRUE(lib->GetUuidOfRow(1, &uuid));
  // The call succeeds because the record was read. The 8-byte UUID becomes null and overwrites the
  // caller's kU2.
  EXPECT_TRUE(uuid.isNull());
}

// Through the library the browser's work goes end to end: import, read,
// export, duplicate, delete.
TEST_F(RemoteSoundLibraryTest, ImportsReadsExportsDuplicatesAndDeletes) {
  auto lib = Library();
  const Poco::UUID uuid("0a0b0c0d-1111-4222-8333-444455556666");
  Lib::ImportResult imported;
  ASSERT_TRUE(lib->ImportFromBuffers({PerformanceBuffer("Imported One", uuid)}, {}, &imported));
  EXPECT_EQ(imported.numRecordsImported, 1);
  // Items from buffers count as records, not as files.
  EXPECT_EQ(imported.numFilesImported, 0);
  ASSERT_EQ(imported.importedRecords.size(), 1u);
  // With default import options the item keeps the UUID from its buffer.
  EXPECT_EQ(imported.importedRecords[0].uuid, uuid);
  EXPECT_EQ(imported.importedRecords[0].name, "Imported One");
  const std::int64_t row = imported.importedRecords[0].rowId;

  std::int64_t found = 0;
  ASSERT_TRUE(lib->GetRowIdForUuid(uuid, &found));
  EXPECT_EQ(found, row);
  sdb::Record record;
  ASSERT_TRUE(lib->ReadRecordByUuid(uuid, &record));
  EXPECT_EQ(record.id(), row);
  EXPECT_EQ(record.info().name(), "Imported One");

  auto info = record.info();
  info.set_note("A note");
  std::int64_t updated = 0;
  ASSERT_TRUE(lib->UpdateObjectInfo(info, &updated));
  // The edited info still carries the same UUID, so the update lands in the same row instead of
  // making a new one.
  EXPECT_EQ(updated, row);

  std::string buffer;
  ASSERT_TRUE(lib->ExportToBuffer(row, &buffer));
  pm::ObjectInfo exported_info;
  std::string type;
  ASSERT_TRUE(Oskavel::ReadObjectInfoOfBuffer(buffer, &exported_info, &type));
  EXPECT_EQ(type, "Performance");
  // The export is made after the edit, so the note has to come from the stored sound and not from
  // the first buffer.
  EXPECT_EQ(exported_info.note(), "A note");

  Lib::DuplicateResult copies;
  ASSERT_TRUE(lib->DuplicateSounds({row}, {true, true}, &copies));
  ASSERT_EQ(copies.resultIds.size(), 1u);
  ASSERT_EQ(copies.resultUuids.size(), 1u);
  Lib::RecordList records;
  ASSERT_TRUE(lib->ReadMultipleRecords({row, copies.resultIds[0]}, &records));
  ASSERT_EQ(records.size(), 2);
  // The duplicate gets " Copy" added to its name; the original keeps its own.
  EXPECT_EQ(records.Get(1).info().name(), "Imported One Copy");

  ASSERT_TRUE(lib->DeleteSounds(Rows({row, copies.resultIds[0]})));
  // record still holds its old content here, so the return value is what shows that the row is
  // gone.
  EXPECT_FALSE(lib->ReadRecordByRowId(row, &record));
  // A new import of the exported buffer brings it back under its UUID.
  ASSERT_TRUE(lib->ImportFromBuffer(buffer, {}, &imported));
  ASSERT_TRUE(lib->GetRowIdForUuid(uuid, &found));

  // Files inside the instrument's own folder import as well.
  PutFile("Import", "file.vnperf", PerformanceBuffer("By File", kU1));
  PutFile("Import/Deeper", "other.vnperf", PerformanceBuffer("By Folder", kU2));
  // Not a librarian item: the folder import has to skip and report it instead of failing.
  PutFile("Import", "readme.txt", "not an item");
  ASSERT_TRUE(lib->ImportFile(ImportOptionsFor("Import", "file.vnperf"), &imported));
  EXPECT_EQ(imported.numFilesImported, 1);
  EXPECT_EQ(imported.numRecordsImported, 1);
  ASSERT_TRUE(lib->ImportFolder(ImportOptionsFor("Import", ""), &imported));
  // file.vnperf is imported a second time, and other.vnperf comes from the folder below, so
  // subfolders are included.
  EXPECT_EQ(imported.numFilesImported, 2);
  EXPECT_EQ(imported.skippedFiles, (std::vector<std::string>{"Import/readme.txt"}));
  // kU2 exists only in the deeper folder, so finding it proves that the file there was stored.
  ASSERT_TRUE(lib->GetRowIdForUuid(kU2, &found));
  // A path that leaves the instrument's files is refused.
  EXPECT_FALSE(lib->ImportFile(ImportOptionsFor("..", "sound-database.sqlite"), &imported));
}

// The collection map comes from GetAllCollectionInfo; the library listens
// for the library's notifications before it asks.
class LibraryConstructionTest : public LibraryTest {
 protected:
  void SetUp() override {}  // each test connects itself
  // Calls the connecting step directly. Tests prepare the emulator's answers first and then open,
  // because the collections are asked for while connecting.
  void Open() { ASSERT_NO_FATAL_FAILURE(ClientTest::SetUp()); }
};

TEST_F(LibraryConstructionTest, CollectionsComeFromTheInstrumentWithTheirVendors) {
  Open();
  auto collections = Library()->GetCollections();
  const Poco::UUID factory("556c6461-0000-0000-0010-000000000001");
  const Poco::UUID expansion("556c6461-0100-0000-0010-000000000002");
  ASSERT_TRUE(collections.count(factory));
  ASSERT_TRUE(collections.count(expansion));
  EXPECT_EQ(collections[factory].name, "Ulda Factory");
  // The vendor follows from byte 4 of the UUID: 0x00 gives "Ulda" here and 0x01 gives "Qen".
  EXPECT_EQ(collections[factory].vendorName, "Ulda");
  EXPECT_TRUE(collections[factory].preload);
  EXPECT_EQ(collections[expansion].vendorName, "Qen");
  EXPECT_GT(collections[factory].storageSizeBytes, 0u);
}

TEST_F(LibraryConstructionTest, FirstEntryOfAUuidWinsAndMalformedOnesAreSkipped) {
  pm::GetAllCollectionInfoResponse reply;
  // Takes raw bytes, so that an entry with a wrong length can be built.
  auto add = [&](const std::string& uuid, const std::string& name) {
    auto* entry = reply.add_collection_info();
    entry->set_uuid(uuid);
    entry->set_name(name);
  };
  std::string vendor_two = Bytes(kU1);
  // Byte 4 set to 2 leads to the vendor "Unknown".
  vendor_two[4] = 2;
  add(vendor_two, "first");
  add(vendor_two, "second");
  add(Bytes(kU2).substr(0, 15), "short");
  // Has to be in place before Open(), which triggers the one request it answers.
  AnswerWith("GetAllCollectionInfo", reply);
  Open();
  auto collections = Library()->GetCollections();
  // Three entries leave one: the second shares the first one's UUID, and the third has 15 bytes.
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections.begin()->second.name, "first");
  EXPECT_EQ(collections.begin()->second.vendorName, "Unknown");
}

TEST_F(LibraryConstructionTest, AFailedAnswerLeavesTheMapEmpty) {
  AnswerResult("GetAllCollectionInfo", pm::RESULT_GENERIC_FAILURE);
  Open();
  // Connecting still works and the library exists; just its map stays empty.
  EXPECT_TRUE(Library()->GetCollections().empty());
}

TEST_F(LibraryConstructionTest, NotificationsDuringTheCollectionRequestReachTheLibrary) {
  // Holds the answer back long enough to publish while the request is still open.
  Delay("GetAllCollectionInfo", 400);
  const Poco::UUID early("3ec0a11e-0000-4000-8000-000000000001");
  // Runs on a thread of its own, because Open() blocks this one until the client is connected.
  auto publisher = std::async(std::launch::async, [&] {
    // Once the request is seen, the library should already be listening. If none comes in time,
    // nothing is published and the lookup of early fails below.
    if (!emulator_->hooks().WaitForRequests(kService, "GetAllCollectionInfo", 1, std::chrono::seconds(5))) return;
    pm::ServerPublishMessage added;
    added.set_object_id(Oskavel::ServerNotificationObjectId);
    added.mutable_sound_library_collection_added()->add_name("Early");
    added.mutable_sound_library_collection_added()->add_uuid(early.toString());
    // A few times while the answer is held back: a new subscription may
    // miss the first.
    for (int i = 0; i < 6; ++i) {
      // Repeating is harmless: once the UUID is in the map, a later message leaves its entry
      // alone. Six rounds of 50 ms take about 300 ms, less than the 400 ms delay.
      Publish(added);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  Open();
  // Joins the publisher, so the checkpoint comes after its last message.
  publisher.get();
  ASSERT_TRUE(client_->Checkpoint(2000));
  auto collections = Library()->GetCollections();
  // The entry came from the notification, so the reply that arrives later must add to the map and
  // not replace it.
  ASSERT_TRUE(collections.count(early));
  EXPECT_EQ(collections[early].name, "Early");
}

}  // namespace
}  // namespace librarytest
