// Wire bytes of the sound-library messages: range lists versus plain lists,
// conditions that are always present even when empty, the oneof of
// ReadRecordRequest, field order, and what survives a parse.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "support/hex.h"

namespace {

using google::protobuf::Message;
using testsupport::Hex;
using testsupport::ToHex;
namespace pm = UldaProtocolMessage;
namespace db = UldaProtocolMessage::SoundDatabase;

// Builds sound-library messages, compares their serialised bytes with hex text, and reads them
// back. One table goes from filled message to bytes and back; a second starts from bytes in
// another valid form and checks what the library writes after reading them. The remaining tests
// use the messages directly for oneof switching, UTF-8 checks and moving records. Plain lists and
// range lists look alike on the wire: a range list is a run of start and end pairs, with the end
// not included, so only the field tells them apart.
const char* const kUuidHex = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

struct LibraryByteCase {
  const char* what;
  std::function<std::unique_ptr<Message>()> make;
  // Owns its text, unlike a const char*, because the UUID rows join a prefix and kUuidHex at run
  // time and the joined temporary is gone after the row is initialised.
  std::string hex;
};

// M is spelled out at each call because it cannot be deduced from a lambda. The message is filled
// through its own type, then returned as Message for the shared loop.
template <class M>
std::unique_ptr<Message> MakeMessage(const std::function<void(M&)>& fill) {
  auto m = std::make_unique<M>();
  fill(*m);
  return m;
}

TEST(SoundLibraryWire, MessagesWriteTheirBytes) {
  const std::string uuid = Hex(kUuidHex);
  // proto3 leaves out a singular scalar that equals its default, but writes a sub-message or oneof
  // member once it is selected, even if empty: row id 0 in ReadRecordRequest gives 08 00. Lists of
  // numbers are packed under one key with a byte length, and a -1 in them takes ten bytes (12 0A,
  // then nine FF and 01).
  const LibraryByteCase cases[] = {
      // Views.
      {"delete view 0", [] { return MakeMessage<pm::DeleteViewRequest>([](auto&) {}); }, ""},
      {"delete view 5", [] { return MakeMessage<pm::DeleteViewRequest>([](auto& m) { m.set_view_id(5); }); }, "08 05"},
      {"create view: plain column list, empty conditions still present",
       [] {
         return MakeMessage<pm::CreateViewRequest>([](auto& m) {
           m.add_read_column(db::COLUMN_NAME);
           // Elements keep the order they are added in, so NAME (3) stays before UUID (1): 0A 02
           // 03 01.
           m.add_read_column(db::COLUMN_UUID);
           m.mutable_sort_condition();
           m.mutable_search_condition();
         });
       },
       "0A 02 03 01 12 00 1A 00"},
      {"create view bound to a sound list",
       [] {
         return MakeMessage<pm::CreateViewRequest>([](auto& m) {
           m.add_read_column(db::COLUMN_NAME);
           m.add_read_column(db::COLUMN_UUID);
           m.mutable_sort_condition();
           m.mutable_search_condition();
           m.set_sound_list_object_id(300);
         });
       },
       "0A 02 03 01 12 00 1A 00 20 AC 02"},
      {"read records page",
       [] {
         return MakeMessage<pm::ReadRecordsRequest>([](auto& m) {
           m.set_view_id(3);
           m.set_offset(40);
           m.set_limit(20);
         });
       },
       "08 03 10 28 18 14"},
      {"one-row index lookup is the range (42, 43)",
       [] {
         return MakeMessage<pm::GetIndexOfRowIDRequest>([](auto& m) {
           m.set_view_id(7);
           m.add_row_id(42);
           // The end is one past the last row, so 42, 43 covers only row 42 (2A 2B).
           m.add_row_id(43);
         });
       },
       "08 07 12 02 2A 2B"},
      {"index -1 takes ten bytes",
       [] { return MakeMessage<pm::GetIndexOfRowIDResponse>([](auto& m) { m.add_index(-1); }); },
       "12 0A FF FF FF FF FF FF FF FF FF 01"},
      {"count OK and 0", [] { return MakeMessage<pm::CountResultsResponse>([](auto&) {}); }, ""},
      {"count failure",
       [] { return MakeMessage<pm::CountResultsResponse>([](auto& m) { m.set_result(pm::RESULT_GENERIC_FAILURE); }); },
       "08 07"},
      {"row ids for one UUID",
       [uuid] { return MakeMessage<pm::GetRowIdsForUuidsRequest>([uuid](auto& m) { m.add_uuid(uuid); }); },
       std::string("0A 10 ") + kUuidHex},
      // Import and export.
      {"import file response, every field, in number order",
       [] {
         return MakeMessage<pm::ImportFileResponse>([](auto& m) {
           m.set_result(pm::RESULT_GENERIC_FAILURE);
           m.set_num_records_imported(1);
           m.set_num_records_updated(2);
           m.set_num_sound_lists_imported(3);
           m.set_num_sound_lists_updated(4);
           m.set_num_object_infos_updated(5);
           m.set_num_pcm_bank_files_imported(6);
           // An empty list element is still written, as 42 00. It is field 8, so it comes before
           // 48 05 and 50 06 although it is added last.
           m.add_imported_record();
         });
       },
       "08 07 10 01 18 02 20 03 28 04 42 00 48 05 50 06"},
      {"import folder response, every field, in number order",
       [] {
         return MakeMessage<pm::ImportFolderResponse>([](auto& m) {
           m.set_result(pm::RESULT_GENERIC_FAILURE);
           m.set_num_files_imported(1);
           m.set_num_records_imported(2);
           m.set_num_records_updated(3);
           m.set_num_sound_lists_imported(4);
           m.set_num_sound_lists_updated(5);
           m.add_skipped_file("a");
           m.set_num_object_infos_updated(6);
           m.set_num_pcm_bank_files_imported(7);
           // Field 11, written as 5A 00 before the two counts in fields 12 and 13 (60 06 68 07).
           // The counters hold different values from 1 to 7, so two swapped counters would change
           // the bytes.
           m.add_imported_record();
         });
       },
       "08 07 10 01 18 02 20 03 28 04 30 05 3A 01 61 5A 00 60 06 68 07"},
      {"import count -1",
       [] { return MakeMessage<pm::ImportFromBufferResponse>([](auto& m) { m.set_num_records_imported(-1); }); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"file differences packed",
       [] {
         return MakeMessage<pm::ImportedRecord>([](auto& m) {
           m.add_file_difference(true);
           // Inside a repeated field a false is not dropped: it is written as 00, so positions in
           // the list hold.
           m.add_file_difference(false);
         });
       },
       "22 02 01 00"},
      {"export to buffer: plain row list",
       [] {
         return MakeMessage<pm::ExportToBufferRequest>([](auto& m) {
           m.add_row_id(5);
           // The length counts bytes, not elements: 5 takes one and 300 takes two, giving 0A 03.
           m.add_row_id(300);
         });
       },
       "0A 03 05 AC 02"},
      {"export library: range list",
       [] {
         return MakeMessage<pm::ExportLibraryRequest>([](auto& m) {
           // Two ranges, 10 to 19 and row 30 alone. The message stores them as plain numbers, so
           // keeping them paired is up to the caller.
           for (long long v : {10, 20, 30, 31}) m.add_row_id_sparse_set(v);
         });
       },
       "0A 04 0A 14 1E 1F"},
      {"rebuild request", [] { return MakeMessage<pm::RebuildDatabaseRequest>([](auto&) {}); }, ""},
      // Records, tags, deletion, duplication.
      {"read record by row id 300",
       [] { return MakeMessage<pm::ReadRecordRequest>([](auto& m) { m.set_row_id(300); }); }, "08 AC 02"},
      {"read record by row id 0: the selected member is written",
       [] { return MakeMessage<pm::ReadRecordRequest>([](auto& m) { m.set_row_id(0); }); }, "08 00"},
      {"read record with no member", [] { return MakeMessage<pm::ReadRecordRequest>([](auto&) {}); }, ""},
      {"read record by UUID", [uuid] { return MakeMessage<pm::ReadRecordRequest>([uuid](auto& m) { m.set_uuid(uuid); }); },
       std::string("12 10 ") + kUuidHex},
      {"read record: the UUID replaces the row id",
       [] {
         return MakeMessage<pm::ReadRecordRequest>([](auto& m) {
           m.set_row_id(5);
           // Selecting the UUID drops row id 5, since both sit in one oneof. The empty bytes value
           // is still written, as 12 00.
           m.mutable_uuid();
         });
       },
       "12 00"},
      {"delete rows 5-7 and 10",
       [] {
         return MakeMessage<pm::DeleteSoundRequest>([](auto& m) {
           for (long long v : {5, 8, 10, 11}) m.add_id_range(v);
         });
       },
       "0A 04 05 08 0A 0B"},
      {"range list with row id -1",
       [] {
         return MakeMessage<pm::ReadMultipleRecordsRequest>([](auto& m) {
           // The range from -1 up to 0 holds the single row -1. Length 0B is eleven: ten bytes for
           // -1 and one for 0.
           m.add_row_id(-1);
           m.add_row_id(0);
         });
       },
       "0A 0B FF FF FF FF FF FF FF FF FF 01 00"},
      {"duplicate with both flags",
       [] {
         return MakeMessage<pm::DuplicateSoundRequest>([](auto& m) {
           m.add_source_id(10);
           m.add_source_id(20);
           m.set_should_rename(true);
           // False flags are not written, so the next case, which sets neither, ends after 0A 02
           // 0A 14; a reader cannot tell unset from false.
           m.set_should_clear_write_protect(true);
         });
       },
       "0A 02 0A 14 10 01 18 01"},
      {"duplicate without flags",
       [] {
         return MakeMessage<pm::DuplicateSoundRequest>([](auto& m) {
           m.add_source_id(10);
           m.add_source_id(20);
         });
       },
       "0A 02 0A 14"},
      {"add tag abc to row 1",
       [] {
         return MakeMessage<pm::AddTagRequest>([](auto& m) {
           m.add_id_range(1);
           m.add_id_range(2);
           m.add_tag("abc");
         });
       },
       "0A 02 01 02 12 03 61 62 63"},
      {"unique values of authors of programs",
       [] {
         return MakeMessage<pm::GetUniqueStringValuesRequest>([](auto& m) {
           m.set_column(db::COLUMN_AUTHOR);
           m.set_data_type(db::DATA_TYPE_PROGRAM);
         });
       },
       "08 09 10 04"},
      {"unique values with default column and type", [] { return MakeMessage<pm::GetUniqueStringValuesRequest>([](auto&) {}); },
       ""},
      {"update metadata always carries its example record",
       [] {
         return MakeMessage<pm::UpdateMetadataRequest>([](auto& m) {
           m.add_id_range(4);
           m.add_id_range(5);
           m.add_column_to_update(db::COLUMN_NAME);
           m.mutable_example_record();
         });
       },
       "0A 02 04 05 12 01 03 1A 00"},
      {"delete response failure",
       [] { return MakeMessage<pm::DeleteSoundResponse>([](auto& m) { m.set_result(pm::RESULT_GENERIC_FAILURE); }); },
       "08 07"},
      // Collections and conversion.
      {"preload off", [uuid] { return MakeMessage<pm::SetCollectionPreloadRequest>([uuid](auto& m) { m.set_collection_uuid(uuid); }); },
       std::string("0A 10 ") + kUuidHex},
      {"preload on",
       [uuid] {
         return MakeMessage<pm::SetCollectionPreloadRequest>([uuid](auto& m) {
           m.set_collection_uuid(uuid);
           m.set_preload(true);
         });
       },
       std::string("0A 10 ") + kUuidHex + " 10 01"},
      {"collection names of programs and performances",
       [] {
         return MakeMessage<pm::GetCollectionNamesRequest>([](auto& m) {
           m.add_data_type(db::DATA_TYPE_PROGRAM);
           m.add_data_type(db::DATA_TYPE_PERFORMANCE);
         });
       },
       "0A 02 04 05"},
      {"update programs of [3, 5) and [10, 11)",
       [] {
         return MakeMessage<pm::UpdateProgramInPerformanceRequest>([](auto& m) {
           for (long long v : {3, 5, 10, 11}) m.add_id_range(v);
         });
       },
       "0A 04 03 05 0A 0B"},
      {"all collection info request", [] { return MakeMessage<pm::GetAllCollectionInfoRequest>([](auto&) {}); }, ""},
      {"wave motion size request", [] { return MakeMessage<pm::GetTotalWaveMotionDataSizeRequest>([](auto&) {}); }, ""},
      {"sizes above 2^32 keep 64 bits",
       [] {
         return MakeMessage<pm::GetAllCollectionInfoResponse>([](auto& m) {
           // 1ull keeps the shift in 64 bits. 2^40 takes six varint bytes: five carry seven zero
           // bits each and the last holds 2^5, hex 20. With the key, also 20, this makes length
           // 07.
           m.add_collection_info()->set_storage_size_bytes(1ull << 40);
         });
       },
       "12 07 20 80 80 80 80 80 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = c.make();
    const std::string bytes = message->SerializeAsString();
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    std::unique_ptr<Message> parsed(message->New());
    // The expected bytes are parsed, not the ones just produced. A failure here ends the whole
    // test, so later rows are not run.
    ASSERT_TRUE(parsed->ParseFromString(Hex(c.hex)));
    EXPECT_EQ(ToHex(parsed->SerializeAsString()), ToHex(bytes));
  }
}

// Input written otherwise than the writer would, and how it reads back.
TEST(SoundLibraryWire, ParsingNormalisesWhatItAccepts) {
  // input is one accepted spelling of a message and written is what the library turns it into, so
  // the two may differ.
  const struct {
    const char* what;
    const Message* prototype;
    const char* input;
    const char* written;
  } cases[] = {
      {"unpacked columns", &pm::CreateViewRequest::default_instance(), "08 03 08 01", "0A 02 03 01"},
      {"mixed packed and unpacked columns append in order", &pm::CreateViewRequest::default_instance(),
       "08 03 0A 02 01 05 08 02", "0A 04 03 01 05 02"},
      {"unpacked range list", &pm::DeleteSoundRequest::default_instance(), "08 05 08 08 08 0A 08 0B",
       "0A 04 05 08 0A 0B"},
      {"unpacked file differences", &pm::ImportedRecord::default_instance(), "20 01 20 00", "22 02 01 00"},
      {"unpacked data types", &pm::GetCollectionNamesRequest::default_instance(), "08 04 08 05", "0A 02 04 05"},
      {"the member read last wins: uuid", &pm::ReadRecordRequest::default_instance(), "08 05 12 00", "12 00"},
      {"the member read last wins: row id", &pm::ReadRecordRequest::default_instance(), "12 00 08 05", "08 05"},
      {"a flag sent as 2 is true", &pm::DuplicateSoundRequest::default_instance(), "10 02", "10 01"},
      {"conversion flag sent as 2 is true", &pm::PerformSoundConversionTasksRequest::default_instance(), "08 02",
       "08 01"},
      {"undeclared field goes after the declared ones", &pm::DeleteSoundResponse::default_instance(), "48 01 08 07",
       "08 07 48 01"},
      {"undeclared field of a collection follows field 5",
       &pm::GetAllCollectionInfoResponse_CollectionInfo::default_instance(), "48 01 28 02", "28 02 48 01"},
      {"undeclared field kept by an empty request", &pm::RebuildDatabaseRequest::default_instance(), "48 01",
       "48 01"},
      {"undeclared column number kept", &pm::GetUniqueStringValuesRequest::default_instance(), "08 63", "08 63"},
      {"negative data type in a packed list", &pm::GetCollectionNamesRequest::default_instance(),
       "08 FF FF FF FF FF FF FF FF FF 01", "0A 0A FF FF FF FF FF FF FF FF FF 01"},
  };
  // In the mixed row, 08 03, then 0A 02 01 05, then 08 02 append 3, 1, 5, 2, which are written as
  // one packed list. A bool is true for a non-zero varint, so 02 comes back as 01. Unknown fields
  // go after known ones, which turns 48 01 08 07 into 08 07 48 01. Enums are open in proto3, so
  // column number 99 (hex 63) is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Message> message(c.prototype->New());
    ASSERT_TRUE(message->ParseFromString(Hex(c.input)));
    EXPECT_EQ(ToHex(message->SerializeAsString()), ToHex(Hex(c.written)));
  }
}

TEST(SoundLibraryWire, ReadRecordOneofSwitchesAndClears) {
  pm::ReadRecordRequest request;
  EXPECT_EQ(request.id_type_case(), pm::ReadRecordRequest::ID_TYPE_NOT_SET);
  request.set_uuid(Hex(kUuidHex));
  EXPECT_EQ(request.id_type_case(), pm::ReadRecordRequest::kUuid);
  // The getter of an unselected member returns the default, so 0 here could also be row 0; the
  // case tells them apart.
  EXPECT_EQ(request.row_id(), 0);
  request.set_row_id(9);
  EXPECT_EQ(request.id_type_case(), pm::ReadRecordRequest::kRowId);
  EXPECT_TRUE(request.uuid().empty());
  request.clear_uuid();  // not the selected member: nothing happens
  EXPECT_EQ(request.id_type_case(), pm::ReadRecordRequest::kRowId);
  // Clears whichever member is selected, while clear_uuid acts only on its own.
  request.clear_id_type();
  EXPECT_EQ(request.id_type_case(), pm::ReadRecordRequest::ID_TYPE_NOT_SET);
  EXPECT_TRUE(request.SerializeAsString().empty());
}

TEST(SoundLibraryWire, StringsMustBeUtf8AndBytesNeedNot) {
  pm::GetUniqueStringValuesResponse values;
  EXPECT_FALSE(values.ParseFromString(Hex("12 01 FF")));
  pm::GetAllCollectionInfoResponse collections;
  // 0A 01 FF sits in a nested entry; the failed check there fails the whole parse. FF occurs in no
  // UTF-8 text.
  EXPECT_FALSE(collections.ParseFromString(Hex("12 03 0A 01 FF")));
  pm::ImportedRecord record;
  ASSERT_TRUE(record.ParseFromString(Hex("0A 01 FF")));
  EXPECT_EQ(record.uuid(), std::string("\xFF"));
  pm::ImportFileResponse import;
  EXPECT_FALSE(import.ParseFromString(Hex("42 03 42 01 FF")));  // bad name inside a record
}

TEST(SoundLibraryWire, RecordsMoveBetweenListsOfTheSameArena) {
  pm::ReadRecordsResponse response;
  for (int i = 0; i < 3; ++i) response.add_record()->set_id(100 + i);
  // Neither list is on an arena, which counts as the same one, so Swap exchanges the internal
  // pointers. Lists with different arenas would be copied and the address check below would fail.
  google::protobuf::RepeatedPtrField<db::Record> page;
  // Points at an element, and stays valid because the elements are separate heap objects that Swap
  // leaves in place.
  const db::Record* first = &response.record(0);
  page.Swap(response.mutable_record());
  ASSERT_EQ(page.size(), 3);
  EXPECT_EQ(&page.Get(0), first);  // no copy
  EXPECT_EQ(page.Get(2).id(), 102);
  EXPECT_EQ(response.record_size(), 0);
}

}  // namespace
