/*
 * Items travel through the engine's export and import, and the tests compare the report, the
 * notifications and the rows stored afterwards. Edited changes the metadata of a real export,
 * while RawBuffer assembles a buffer whose parts need not agree. Import is held to be all or
 * nothing: one refused buffer keeps the others of its request out as well. Changes add up within a
 * test, so the steps of the longer ones depend on their order.
 */
#include <sstream>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "emulator/SoundDatabase/ItemFormat.h"
#include "engine_fixture.h"
#include "support/hex.h"

using testsupport::Hex;

namespace {

// The buffer of an exported item with its ObjectInfo changed by edit.
template <typename Edit>
std::string Edited(const std::string& buffer, Edit edit) {
  // Only the metadata goes through edit; payload bytes, type and version are written back as they
  // were parsed. Unless edit touches the UUID, the result still names the same item and so meets
  // the stored row on import.
  emulator::ParsedItem item;
  EXPECT_EQ(emulator::ParseObjectBuffer(buffer, &item), pm::RESULT_OK);
  edit(item.info);
  std::string out;
  EXPECT_TRUE(Oskavel::WriteSingleItemBytesToBuffer(&out, item.payload, item.kind->payload_type, item.payload_version,
                                                    &item.info));
  return out;
}

// Nothing here checks that the header fits the body. A test can announce two items and write one
// payload, or give bytes that are no valid message. A null info leaves the metadata out of both
// header and body.
std::string RawBuffer(const std::string& type, int version, int numItems, const std::string& payload,
                      const pm::ObjectInfo* info) {
  auto header = Oskavel::InitFileInfo();
  Oskavel::AddPayloadInfo(header, type, version, numItems);
  if (info) Oskavel::AddPayloadInfo(header, "ObjectInfo", 0, 1);
  std::ostringstream text;
  {
    // The output stream lives in a scope of its own and is closed there, so that everything has
    // reached text before its contents are read.
    Oskavel::CodedStreamOutput out;
    out.OpenStream(text);
    Oskavel::WriteFileHeader(header, out);
    out.WriteBytes(payload);
    if (info) out.WriteMessage(*info);
    EXPECT_TRUE(out.Close());
  }
  return text.str();
}

std::vector<std::int64_t> AllRowIds(SoundLibraryEngine& engine) {
  pm::GetIdsMatchingDataTypesRequest request;
  for (int t = 0; t <= 17; ++t) request.add_data_type(static_cast<sdb::DataType>(t));
  pm::GetIdsMatchingDataTypesResponse response;
  engine.GetIdsMatchingDataTypes(request, &response);
  std::vector<std::int64_t> ids;
  for (int i = 0; i + 1 < response.row_id_sparse_set_size(); i += 2) {
    // The second value of a pair is one past the last row, so the pair 5,8 yields 5, 6 and 7.
    for (auto id = response.row_id_sparse_set(i); id < response.row_id_sparse_set(i + 1); ++id) ids.push_back(id);
  }
  return ids;
}

}  // namespace

class ImportExportTest : public EngineTest {};

// The steps build on one another: the dry runs must leave the original in place, the unique import
// adds a copy beside it, and only then is the original replaced. Moving the replacement forward
// would turn the later imports of the same buffer into repeats of a stored item.
TEST_F(ImportExportTest, DryRunMakeUniqueAndReplace) {
  const auto original = Find("Brass Horizon");
  const std::string buffer = Export(original.id());

  pm::ImportFromBufferResponse response;
  // The same item again: nothing to import.
  EXPECT_TRUE(Import({buffer}, &response, false, true).empty());
  EXPECT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.num_records_imported(), 0);
  EXPECT_EQ(response.num_records_updated(), 0);
  ASSERT_EQ(response.imported_record_size(), 1);
  EXPECT_TRUE(response.imported_record(0).already_existed());

  // A changed version: the dry run names the row it would replace and changes nothing.
  const std::string changed = Edited(buffer, [](pm::ObjectInfo& info) { info.set_name("Brass Horizon v2"); });
  EXPECT_TRUE(Import({changed}, &response, false, true).empty());
  EXPECT_EQ(response.num_records_updated(), 1);
  EXPECT_EQ(response.num_records_imported(), 0);
  // The UUID decides which row is meant, not the name: the buffer carries a new name but still
  // points at the original row.
  EXPECT_EQ(response.imported_record(0).row_id(), original.id());
  EXPECT_TRUE(response.imported_record(0).is_updated());
  EXPECT_EQ(Find("Brass Horizon").id(), original.id());

  // Made unique: a new row under a new UUID beside the old one.
  auto notes = Import({changed}, &response, true);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.num_records_imported(), 1);
  const auto& copy = response.imported_record(0);
  EXPECT_NE(copy.uuid(), original.info().uuid());
  EXPECT_EQ(copy.uuid().size(), 16u);
  EXPECT_GT(copy.row_id(), original.id());
  // A new row is announced as message 300 with a range of one row, so a copy stored as row 45
  // reads "300@1:45-46".
  EXPECT_EQ(Describe(notes), "300@1:" + std::to_string(copy.row_id()) + "-" + std::to_string(copy.row_id() + 1));

  // Replaced: same row id, new content.
  notes = Import({changed}, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_EQ(response.num_records_updated(), 1);
  EXPECT_EQ(response.imported_record(0).row_id(), original.id());
  EXPECT_EQ(response.imported_record(0).uuid(), original.info().uuid());
  // A replacement is announced as 302 instead of 300, with the id the row already had.
  EXPECT_EQ(Describe(notes), "302@1:" + std::to_string(original.id()) + "-" + std::to_string(original.id() + 1));
  pm::ReadRecordRequest read;
  // Read by row id and not by name, because the copy made above came from the same buffer and a
  // name would not settle which of the two rows is meant.
  read.set_row_id(original.id());
  pm::ReadRecordResponse record;
  engine_.ReadRecord(read, &record);
  EXPECT_EQ(record.record().info().name(), "Brass Horizon v2");

  // One report per buffer, in order; a set list without UUID receives one.
  const std::string kept = emulator::UuidBytesOf("0f0e0d0c-0b0a-4908-8706-050403020100");
  Import({NewSetListBuffer("First"), NewSetListBuffer("Second", kept), changed}, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  ASSERT_EQ(response.imported_record_size(), 3);
  EXPECT_EQ(response.imported_record(0).name(), "First");
  EXPECT_TRUE(emulator::IsUsableUuid(response.imported_record(0).uuid()));
  EXPECT_EQ(response.imported_record(1).uuid(), kept);
  EXPECT_EQ(response.imported_record(2).row_id(), original.id());
  // The third is stored as sent already; a real import counts it as arrived.
  EXPECT_EQ(response.num_records_imported(), 3);
  EXPECT_EQ(response.num_records_updated(), 0);

  // The row ids reported are the ones the rows are stored under, also for a
  // buffer that repeats an item of the same request.
  const std::string twice = emulator::UuidBytesOf("1f1e1d1c-1b1a-4918-9716-151413121110");
  pm::ImportFromBufferResponse repeated;
  Import({NewSetListBuffer("Once", twice), NewSetListBuffer("Once", twice)}, &repeated);
  ASSERT_EQ(repeated.result(), pm::RESULT_OK);
  ASSERT_EQ(repeated.imported_record_size(), 2);
  pm::GetRowIdsForUuidsRequest lookup;
  for (const auto* r : {&response, &repeated}) {
    // Three records from the first response and two from the second give five UUIDs, looked up in
    // the order in which they were reported.
    for (const auto& record : r->imported_record()) lookup.add_uuid(record.uuid());
  }
  pm::GetRowIdsForUuidsResponse stored;
  engine_.GetRowIdsForUuids(lookup, &stored);
  // Fatal, because the loop below reads five entries.
  ASSERT_EQ(stored.row_id_size(), 5);
  const std::int64_t reported[] = {response.imported_record(0).row_id(), response.imported_record(1).row_id(),
                                   response.imported_record(2).row_id(), repeated.imported_record(0).row_id(),
                                   repeated.imported_record(1).row_id()};
  // The last two entries ask for the same UUID, so this also requires both reports to carry the
  // same row id.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reported[i], stored.row_id(i)) << i;
  // The repeated item was stored by a later request than the second set list, and its row id has
  // to be higher.
  EXPECT_GT(reported[3], reported[1]);
}

TEST_F(ImportExportTest, WriteProtectedItemsAreNotReplaced) {
  const auto init = Find(" Init Performance");
  const std::string buffer = Export(init.id());
  const auto rows = TotalRows();
  pm::ImportFromBufferResponse response;

  // Only the note changes. The UUID still names the protected row, so a plain import would have to
  // replace it.
  const std::string changed = Edited(buffer, [](pm::ObjectInfo& info) { info.set_note("mine now"); });
  // The dry run must refuse with the same result as the real import, otherwise it would promise
  // something the import does not do. The set list in front could be stored on its own, which
  // makes it the witness that nothing of the request is kept.
  for (bool dryRun : {true, false}) {
    EXPECT_TRUE(Import({NewSetListBuffer("Along"), changed}, &response, false, dryRun).empty());
    EXPECT_EQ(response.result(), pm::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(response.imported_record_size(), 0);
  }
  EXPECT_EQ(TotalRows(), rows);

  Import({buffer}, &response);  // unchanged: fine
  EXPECT_EQ(response.result(), pm::RESULT_OK);
  Import({changed}, &response, true);  // as a copy: fine
  EXPECT_EQ(response.result(), pm::RESULT_OK);
  // The unchanged import adds no row and the copy adds one.
  EXPECT_EQ(TotalRows(), rows + 1);
}

// Each case pairs a broken buffer with an intact set list and expects an error code, an empty
// report and no new row.
TEST_F(ImportExportTest, MalformedBuffersAreRefusedAndNothingIsStored) {
  // A real export, from which several cases are cut or altered, so that each differs from a
  // readable buffer in one respect.
  const std::string good = Export(Find("Glass Organ").id());
  pm::ObjectInfo info;
  info.set_name("Broken");
  pm::SoundList shortList;
  // One slot fewer than the 64 that a set list has to have.
  for (int i = 0; i < 63; ++i) shortList.add_item()->set_uuid(std::string(16, '\1'));
  pm::ObjectInfo badText;
  // In UTF-8 the byte C3 opens a character of two bytes, and 28 cannot be its second.
  badText.set_name("\xC3\x28");  // not UTF-8: serialized anyway, refused when read

  // The expected code separates two kinds of refusal. Damaged or unknown content gives
  // RESULT_FILE_CONTENT_ERROR, while the last case, a payload version above the supported one,
  // gives RESULT_FILE_VERSION_ERROR.
  const struct {
    const char* name;
    std::string buffer;
    pm::QueryResult expected;
  } cases[] = {
      {"empty", "", pm::RESULT_FILE_CONTENT_ERROR},
      {"magic only", "Ulda", pm::RESULT_FILE_CONTENT_ERROR},
      {"cut in the header", good.substr(0, 10), pm::RESULT_FILE_CONTENT_ERROR},
      {"cut in the payload", good.substr(0, good.size() / 2), pm::RESULT_FILE_CONTENT_ERROR},
      {"last byte missing", good.substr(0, good.size() - 1), pm::RESULT_FILE_CONTENT_ERROR},
      {"trailing byte", good + "x", pm::RESULT_FILE_CONTENT_ERROR},
      {"foreign magic", "ULDA" + good.substr(4), pm::RESULT_FILE_CONTENT_ERROR},
      {"format version 0", "Ulda" + Hex("00 00 00 00") + good.substr(8), pm::RESULT_FILE_CONTENT_ERROR},
      {"unknown payload type", RawBuffer("Sample", 0, 1, "", &info), pm::RESULT_FILE_CONTENT_ERROR},
      {"payload does not parse", RawBuffer("Performance", 2, 1, Hex("0A 7F 41"), &info),
       pm::RESULT_FILE_CONTENT_ERROR},
      {"two items", RawBuffer("Program", 0, 2, "", &info), pm::RESULT_FILE_CONTENT_ERROR},
      {"set list of 63 slots", RawBuffer("SoundList", 0, 1, shortList.SerializeAsString(), &info),
       pm::RESULT_FILE_CONTENT_ERROR},
      {"metadata not UTF-8", RawBuffer("Program", 0, 1, "", &badText), pm::RESULT_FILE_CONTENT_ERROR},
      {"record longer than the buffer",
       RawBuffer("Program", 0, 1, "", nullptr).substr(0, Oskavel::SingleItemHeaderSize("Program", 0, false)) +
           Hex("FF FF FF 7F"),
       pm::RESULT_FILE_CONTENT_ERROR},
      {"newer payload version", RawBuffer("Performance", 3, 1, "", &info), pm::RESULT_FILE_VERSION_ERROR},
  };
  const auto rows = TotalRows();
  for (const auto& c : cases) {
    // Adds the name of the case to failure messages, which would otherwise point at the same lines
    // for every case.
    SCOPED_TRACE(c.name);
    pm::ImportFromBufferResponse response;
    // A sound buffer beside a bad one is not stored either.
    EXPECT_TRUE(Import({NewSetListBuffer("Innocent"), c.buffer}, &response).empty());
    EXPECT_EQ(response.result(), c.expected);
    // The intact set list comes first in the request, yet it must not show up in the report
    // either.
    EXPECT_EQ(response.imported_record_size(), 0);
    EXPECT_EQ(response.num_records_imported(), 0);
  }
  // Checked once after the loop, so a row stored by any of the cases shows up here.
  EXPECT_EQ(TotalRows(), rows);
}

// Exports every row, imports the buffers into a second engine and exports them again from there.
// Equal bytes show that neither direction drops or rewrites anything.
TEST_F(ImportExportTest, ExportImportRoundTripIsByteForByte) {
  const auto ids = AllRowIds(engine_);
  pm::ExportToBufferRequest request;
  for (auto id : ids) request.add_row_id(id);
  pm::ExportToBufferResponse exported;
  engine_.ExportToBuffer(request, &exported);
  ASSERT_EQ(exported.result(), pm::RESULT_OK);
  ASSERT_EQ(exported.buffer_size(), static_cast<int>(ids.size()));

  SoundDatabase::Options empty;
  // The target has to start empty. With factory content the same UUIDs would be there already, and
  // the import would not show that the items can be stored from their buffers alone.
  empty.factory_content = false;
  SoundLibraryEngine other(OpenDatabase(empty));
  pm::ImportFromBufferRequest import;
  *import.mutable_buffer() = exported.buffer();
  pm::ImportFromBufferResponse imported;
  other.ImportFromBuffer(import, &imported);
  ASSERT_EQ(imported.result(), pm::RESULT_OK);
  ASSERT_EQ(imported.num_records_imported(), static_cast<int>(ids.size()));

  pm::ExportToBufferRequest again;
  // The second engine assigns row ids of its own, so the ids come from its report. The report
  // follows the order of the buffers, which lets the comparison below go by index.
  for (const auto& record : imported.imported_record()) again.add_row_id(record.row_id());
  pm::ExportToBufferResponse reexported;
  other.ExportToBuffer(again, &reexported);
  ASSERT_EQ(reexported.result(), pm::RESULT_OK);
  ASSERT_EQ(reexported.buffer_size(), exported.buffer_size());
  for (int i = 0; i < exported.buffer_size(); ++i) {
    EXPECT_EQ(reexported.buffer(i), exported.buffer(i)) << "row " << ids[static_cast<size_t>(i)];
  }

  // A row that is not there fails the whole export.
  request.add_row_id(999999);
  engine_.ExportToBuffer(request, &exported);
  EXPECT_EQ(exported.result(), pm::RESULT_NO_OBJECT);
  // The response was full from the first export, and the failed one must not leave those buffers
  // in it.
  EXPECT_EQ(exported.buffer_size(), 0);
}

TEST_F(ImportExportTest, UuidsOfAnyOtherLengthNameNothing) {
  const auto row = Find("Hyper Lead");
  const std::string uuid = row.info().uuid();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"15 bytes", uuid.substr(0, 15)}, {"17 bytes", uuid + "x"}, {"empty", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pm::GetRowIdsForUuidsRequest lookup;
    // A known UUID stands in front of the odd one, which shows that a single miss fails the whole
    // lookup and that no partial list of row ids comes back.
    lookup.add_uuid(uuid);
    lookup.add_uuid(c.bytes);
    pm::GetRowIdsForUuidsResponse found;
    engine_.GetRowIdsForUuids(lookup, &found);
    EXPECT_EQ(found.result(), pm::RESULT_NO_OBJECT);
    EXPECT_EQ(found.row_id_size(), 0);

    pm::ReadRecordRequest read;
    read.set_uuid(c.bytes);
    pm::ReadRecordResponse record;
    engine_.ReadRecord(read, &record);
    EXPECT_EQ(record.result(), pm::RESULT_NO_OBJECT);
    EXPECT_FALSE(record.has_record());
  }
  // The same UUID on its own is found, so the failures above came from the second entry.
  pm::GetRowIdsForUuidsRequest lookup;
  lookup.add_uuid(uuid);
  pm::GetRowIdsForUuidsResponse found;
  engine_.GetRowIdsForUuids(lookup, &found);
  ASSERT_EQ(found.row_id_size(), 1);
  EXPECT_EQ(found.row_id(0), row.id());

  // An item whose metadata carries a UUID of 15 bytes is stored under a new one.
  pm::ImportFromBufferResponse response;
  // The 15 bytes are not empty, so NewSetListBuffer writes them into the metadata as given. Import
  // does not refuse the item for them.
  Import({NewSetListBuffer("Short UUID", std::string(15, '\7'))}, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  EXPECT_TRUE(emulator::IsUsableUuid(response.imported_record(0).uuid()));
}
