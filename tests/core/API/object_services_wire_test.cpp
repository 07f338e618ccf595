// Byte-exact encodings and parse rules of the service messages.
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/UndoMessages.pb.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "support/hex.h"

namespace {

using google::protobuf::Message;
using testsupport::Hex;
using testsupport::ToHex;
namespace U = UldaProtocolMessage;

// Checks service messages against literal wire bytes, mainly through a table whose cases pair a
// builder callback with the hex it must serialise to. One test walks that table, compares the
// bytes, then parses them back into a fresh message of the same type. Other tests feed the parser
// hand-written hex, empty input or deep nesting to fix what it accepts, rejects or keeps, and the
// round-trip tests carry filled messages through serialise and parse. Builders return a base
// Message pointer so that cases of unrelated types can share one table.
struct WireCase {
  const char* name;
  std::function<std::unique_ptr<Message>()> build;
  std::string hex;
};

// Hides the concrete message type behind a builder. M has to be named at the call, because a
// lambda argument cannot be deduced into std::function<void(M&)>.
template <typename M>
std::function<std::unique_ptr<Message>()> Make(std::function<void(M&)> fill) {
  // The callback is captured by value, since the returned builder outlives the argument it was
  // made from. Each call of the builder creates and fills a new message.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

void Id(U::ObjectPath* path, int64_t id) { path->set_id(id); }

// A varint carries seven bits per byte, and a negative int32 is sign-extended to 64 bits first. So
// -1 is nine FF bytes for 63 bits and a last 01 for the top bit, for int32 and int64 alike.
const std::string kTenBytesMinusOne = "FF FF FF FF FF FF FF FF FF 01";
// ASCII codes of "/Updater/CurrentUpdater", 23 characters, which is why the case using it has the
// length byte 17 (hex) in front.
const std::string kUpdaterText = "2F 55 70 64 61 74 65 72 2F 43 75 72 72 65 6E 74 55 70 64 61 74 65 72";

// To read the hex, split each tag into field number times 8 plus wire type: 0A is field 1 with a
// length, 10 is field 2 as a varint. Fields come out in number order whatever order the setters
// ran in, and plain scalars left at zero are not written.
std::vector<WireCase> Cases() {
  return {
      // Object service.
      {"GetValueResponse writes value before result",
       Make<U::GetValueResponse>([](U::GetValueResponse& m) {
         // Set first but written second, because result is field 2 (10 01) and value is field 1.
         // Inside value, 5 appears as 0A because int_value is zigzag encoded: 5 becomes 10.
         m.set_result(U::RESULT_NO_OBJECT);
         m.mutable_value()->set_int_value(5);
       }),
       "0A 02 10 0A 10 01"},
      {"GetValueResponse failure without value",
       Make<U::GetValueResponse>([](U::GetValueResponse& m) { m.set_result(U::RESULT_NO_OBJECT); }), "10 01"},
      {"RearrangeChildRequest packs its index list",
       Make<U::RearrangeChildRequest>([](U::RearrangeChildRequest& m) {
         Id(m.mutable_object_path(), 5);
         // The list becomes one tag, a byte count and the elements: 12 03 02 00 01. The 0 in the
         // middle stays, as zeros are dropped only for plain single fields, never for list
         // elements.
         for (int i : {2, 0, 1}) m.add_index(i);
         m.set_change_type(U::OBJECT_CHANGED_INTERNALLY);
       }),
       "0A 02 08 05 12 03 02 00 01 18 01"},
      {"DeleteChildRequest change_type is field 4",
       Make<U::DeleteChildRequest>([](U::DeleteChildRequest& m) {
         Id(m.mutable_object_path(), 5);
         m.set_start_index(2);
         m.set_num_objects(1);
         m.set_change_type(U::OBJECT_CHANGED_INTERNALLY);
       }),
       "0A 02 08 05 10 02 18 01 20 01"},
      {"CreateChildRequest change_type is field 2",
       Make<U::CreateChildRequest>([](U::CreateChildRequest& m) {
         Id(m.mutable_object_path(), 5);
         // Here start_index is field 3 (18 02), while the delete request above has it as field 2
         // (10 02). The two requests hold the same members but their bytes are not
         // interchangeable.
         m.set_start_index(2);
         m.set_num_objects(1);
         m.set_change_type(U::OBJECT_CHANGED_INTERNALLY);
       }),
       "0A 02 08 05 10 01 18 02 20 01"},
      {"CreateChildResponse packs ids, omits RESULT_OK",
       Make<U::CreateChildResponse>([](U::CreateChildResponse& m) {
         m.set_start_index(3);
         // Ids below 128 need one byte each, so 100 and 101 pack into 64 65 with a byte count of
         // 2.
         m.add_child_object_id(100);
         m.add_child_object_id(101);
       }),
       "10 03 1A 02 64 65"},
      {"negative start_index takes ten bytes",
       Make<U::CreateChildRequest>([](U::CreateChildRequest& m) { m.set_start_index(-1); }), "18 " + kTenBytesMinusOne},
      {"SetValueRequest with the null value still carries value",
       Make<U::SetValueRequest>([](U::SetValueRequest& m) {
         Id(m.mutable_object_path(), 5);
         // This member tracks whether it was set, so its zero is written as 08 00 inside the
         // two-byte value. That keeps "set to null" distinct from a value message with nothing
         // chosen, which would be 12 00.
         m.mutable_value()->set_null_value(0);
         m.set_change_type(U::OBJECT_CHANGED_INTERNALLY);
       }),
       "0A 02 08 05 12 02 08 00 18 01"},
      {"GetIDRequest carries the path text itself",
       Make<U::GetIDRequest>([](U::GetIDRequest& m) { m.set_object_path("|"); }), "0A 01 7C"},
      {"digest child ids packed", Make<U::GetDigestResponse>([](U::GetDigestResponse& m) {
         for (int i : {5, 6, 7}) m.add_child_id(i);
       }),
       "4A 03 05 06 07"},
      {"digest two-byte tags", Make<U::GetDigestResponse>([](U::GetDigestResponse& m) {
         // From field 16 on, a tag no longer fits in one byte: 16 * 8 + 0 = 128, which as a varint
         // is 80 01. The fields set here are 16 to 21, so each tag takes two bytes.
         m.set_database_row_id(1);
         // Calling the mutable accessor is enough to mark the submessage present. It is written
         // with length zero: 8A 01 00.
         m.mutable_object_info();
         m.add_parent_id(1);
         m.set_copied_from_database_uuid("x");
         m.set_copied_from_database_row_id(1);
         m.set_full_path("|");
       }),
       "80 01 01 8A 01 00 92 01 01 01 9A 01 01 78 A0 01 01 AA 01 01 7C"},
      {"digest with an empty value message",
       Make<U::GetDigestResponse>([](U::GetDigestResponse& m) { m.mutable_value(); }), "22 00"},
      {"ReadFromBufferRequest not undoable, empty buffer",
       Make<U::ReadFromBufferRequest>([](U::ReadFromBufferRequest& m) { Id(m.mutable_object_path(), 5); }),
       "0A 02 08 05"},
      {"RecallDefaultSettingsRequest undoable",
       Make<U::RecallDefaultSettingsRequest>([](U::RecallDefaultSettingsRequest& m) {
         Id(m.mutable_object_path(), 5);
         m.set_should_be_undoable(true);
       }),
       "0A 02 08 05 10 01"},
      {"WriteToDatabaseRequest with an all-zero UUID",
       Make<U::WriteToDatabaseRequest>([](U::WriteToDatabaseRequest& m) { m.set_new_uuid(std::string(16, '\0')); }),
       "1A 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"CopyFromDatabaseRequest internal",
       Make<U::CopyFromDatabaseRequest>([](U::CopyFromDatabaseRequest& m) { m.set_change_type(U::OBJECT_CHANGED_INTERNALLY); }),
       "18 01"},
      {"GetProgramFromPoolRequest 300",
       Make<U::GetProgramFromPoolRequest>([](U::GetProgramFromPoolRequest& m) { m.set_pool_id(300); }), "08 AC 02"},
      {"GetPerformanceFromPoolRequest -1",
       Make<U::GetPerformanceFromPoolRequest>([](U::GetPerformanceFromPoolRequest& m) { m.set_pool_id(-1); }),
       "08 " + kTenBytesMinusOne},
      {"lane status request", Make<U::GetPatchWaveSequenceLaneStatusRequest>([](U::GetPatchWaveSequenceLaneStatusRequest& m) {
         Id(m.mutable_patch_path(), 7);
         m.set_find_newest(true);
       }),
       "0A 02 08 07 10 01"},
      {"lane status response keeps all-zero lanes in the list",
       Make<U::GetPatchWaveSequenceLaneStatusResponse>([](U::GetPatchWaveSequenceLaneStatusResponse& m) {
         // An entry with nothing set still costs a tag and a zero length (12 00). Dropping it
         // would move the next lane to the wrong index.
         m.add_value_lane_status();
         // The entry length 0B is 11: one tag byte plus the ten bytes of -1.
         m.add_value_lane_status()->set_current_step(-1);
         // A float is four little-endian bytes: 50.0 is 0x42480000, sent as 00 00 48 42 after tag
         // 2D (field 5, fixed 32-bit).
         m.set_master_duration_percent_complete(50.0f);
       }),
       "12 00 12 0B 10 " + kTenBytesMinusOne + " 2D 00 00 48 42"},
      // Parameter descriptors.
      {"descriptor with only allow_undo", Make<U::ParameterDescriptor>([](U::ParameterDescriptor& m) { m.set_allow_undo(true); }),
       "50 01"},
      {"descriptor writes allow_undo last", Make<U::ParameterDescriptor>([](U::ParameterDescriptor& m) {
         // allow_undo is field 10, so its tag 50 follows the name's 0A even though it is set
         // first.
         m.set_allow_undo(true);
         m.set_name("a");
       }),
       "0A 01 61 50 01"},
      {"taper with an empty piecewise-linear member",
       Make<U::ControlTaper>([](U::ControlTaper& m) { m.mutable_piecewise_linear(); }), "0A 00"},
      {"IsAssociatedLeafObjectRequest", Make<U::IsAssociatedLeafObjectRequest>([](U::IsAssociatedLeafObjectRequest& m) {
         m.set_value_descriptor_id(5);
         m.set_object_id(7);
       }),
       "08 05 10 07"},
      {"GetModulationSourceObjectRequest source -1",
       Make<U::GetModulationSourceObjectRequest>([](U::GetModulationSourceObjectRequest& m) {
         m.set_value_descriptor_id(5);
         m.set_source_id(-1);
       }),
       "08 05 10 " + kTenBytesMinusOne},
      {"descriptor request for id 0", Make<U::ConvertValueToStorageRequest>([](U::ConvertValueToStorageRequest&) {}), ""},
      {"multiple digest request packs ids",
       Make<U::GetParameterDescriptorMultipleDigestsRequest>([](U::GetParameterDescriptorMultipleDigestsRequest& m) {
         m.add_value_descriptor_id(5);
         // 300 is 2 * 128 + 44, so it is sent as AC (44 with the continuation bit) and 02. The
         // packed length counts bytes, not ids: two ids take 3 bytes here.
         m.add_value_descriptor_id(300);
       }),
       "0A 03 05 AC 02"},
      // File system.
      {"StartSystemUpdateRequest for the updater folder",
       Make<U::StartSystemUpdateRequest>([](U::StartSystemUpdateRequest& m) { m.set_updater_path("/Updater/CurrentUpdater"); }),
       "0A 17 " + kUpdaterText},
      {"empty calibration block", Make<U::SetCalibrationDataRequest>([](U::SetCalibrationDataRequest&) {}), ""},
      {"WriteFileRequest first chunk omits offset 0",
       Make<U::WriteFileRequest>([](U::WriteFileRequest& m) {
         // With the offset left at 0, field 2 is absent and the bytes go from field 1 straight to
         // field 3, so a reader must take a missing offset as 0. In the next case 131072 is 8 *
         // 128 * 128, giving 80 80 08.
         m.set_file_path("/a");
         m.set_buffer("xy");
       }),
       "0A 02 2F 61 1A 02 78 79"},
      {"WriteFileRequest later chunk", Make<U::WriteFileRequest>([](U::WriteFileRequest& m) { m.set_file_offset_bytes(131072); }),
       "10 80 80 08"},
      // Undo.
      {"UndoRequest plain", Make<U::UndoRequest>([](U::UndoRequest& m) { m.set_undo_manager_id(5); }), "08 05"},
      {"UndoRequest current transaction only", Make<U::UndoRequest>([](U::UndoRequest& m) {
         m.set_undo_manager_id(5);
         m.set_current_transaction_only(true);
       }),
       "08 05 10 01"},
      {"BeginNewTransactionRequest without a name",
       Make<U::BeginNewTransactionRequest>([](U::BeginNewTransactionRequest& m) { m.set_undo_manager_id(5); }), "08 05"},
  };
}

TEST(ServiceMessageWire, SerialisesAsTheProtocolFixes) {
  for (const auto& c : Cases()) {
    // All cases share the same assertion lines, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    auto message = c.build();
    const std::string bytes = message->SerializeAsString();
    // The expected text is decoded and printed again so that both sides have the same layout, and
    // a mismatch shows up as readable hex.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    // And the bytes parse back into the same message.
    auto parsed = std::unique_ptr<Message>(message->New());
    // A failed parse ends the whole test, including the cases still to come, since comparing a
    // half-read message would say nothing.
    ASSERT_TRUE(parsed->ParseFromString(bytes));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *message));
  }
}

// Parsers must take both list encodings, even mixed within one message, and append the values in
// the order they arrive.
TEST(ServiceMessageWire, RepeatedNumbersParsePackedOrOneTagPerValue) {
  U::GetDigestResponse digest;
  // Field 9 comes as a single 5 (48 05) and then packed 6 and 7 (4A 02 06 07). 90 01 is field 18
  // unpacked. Field 15 comes the other way round, packed (7A) before single (78).
  ASSERT_TRUE(digest.ParseFromString(Hex("48 05 4A 02 06 07 90 01 09 7A 01 03 78 04")));
  EXPECT_EQ(std::vector<int64_t>(digest.child_id().begin(), digest.child_id().end()), (std::vector<int64_t>{5, 6, 7}));
  EXPECT_EQ(std::vector<int64_t>(digest.parent_id().begin(), digest.parent_id().end()), (std::vector<int64_t>{9}));
  EXPECT_EQ(std::vector<int32_t>(digest.database_type().begin(), digest.database_type().end()),
            (std::vector<int32_t>{3, 4}));

  U::RearrangeChildRequest rearrange;
  // Three separate field 2 entries, where an explicit 0 counts as an element like the others.
  ASSERT_TRUE(rearrange.ParseFromString(Hex("10 02 10 00 10 01")));
  EXPECT_EQ(std::vector<int32_t>(rearrange.index().begin(), rearrange.index().end()), (std::vector<int32_t>{2, 0, 1}));

  U::GetParameterDescriptorDigestResponse descriptor_digest;
  // Fields 4 and 6 each arrive once as a single value (tags 20 and 30) and once packed (tags 22
  // and 32), so each list ends up with two entries.
  ASSERT_TRUE(descriptor_digest.ParseFromString(Hex("20 03 22 01 05 30 01 32 01 02")));
  EXPECT_EQ(std::vector<int32_t>(descriptor_digest.value_group().begin(), descriptor_digest.value_group().end()),
            (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(descriptor_digest.associated_database_type_size(), 2);

  U::GetParameterDescriptorMultipleDigestsRequest ids;
  ASSERT_TRUE(ids.ParseFromString(Hex("08 05 08 07")));
  EXPECT_EQ(ids.value_descriptor_id_size(), 2);
}

TEST(ServiceMessageWire, StringFieldsRejectBadUtf8AndBytesFieldsDoNot) {
  // A length of 2 and then C3 28. C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation
  // byte, so the text is malformed.
  const std::string bad = "02 C3 28";
  U::GetDigestResponse digest;
  EXPECT_FALSE(digest.ParseFromString(Hex("AA 01 " + bad)));      // full_path
  EXPECT_TRUE(digest.ParseFromString(Hex("9A 01 " + bad)));       // copied_from_database_uuid
  U::GetFileListResponse list;
  // 12 04 wraps one list entry and 0A is the name inside it. Bad text in a nested message fails
  // the parse of the whole response.
  EXPECT_FALSE(list.ParseFromString(Hex("12 04 0A " + bad)));     // one node's name
  U::GetUnitTextResponse unit;
  EXPECT_FALSE(unit.ParseFromString(Hex("12 " + bad)));
  U::GetCalibrationDataResponse calibration;
  // The data includes a zero byte and FF, so the check below also shows that the field is neither
  // cut at the zero nor validated as text.
  ASSERT_TRUE(calibration.ParseFromString(Hex("12 04 FF 00 C3 28")));
  EXPECT_EQ(calibration.calibration_data(), Hex("FF 00 C3 28"));
  U::BeginNewTransactionRequest transaction;
  EXPECT_FALSE(transaction.ParseFromString(Hex("12 " + bad)));
  U::ParameterDescriptorRemapping remapping;
  EXPECT_FALSE(remapping.ParseFromString(Hex("0A " + bad)));
}

TEST(ServiceMessageWire, OpenEnumerationsKeepUnknownNumbers) {
  U::ParameterDescriptor descriptor;
  // Field 2 holds 9, a number with no named type. It is stored and written back unchanged instead
  // of being rejected, so code that switches on the type has to allow for values it does not know.
  ASSERT_TRUE(descriptor.ParseFromString(Hex("10 09")));
  EXPECT_EQ(static_cast<int>(descriptor.type()), 9);
  EXPECT_FALSE(U::ParameterDescriptor::Type_IsValid(9));
  EXPECT_EQ(ToHex(descriptor.SerializeAsString()), "10 09");

  U::ParameterDescriptorRemapping remapping;
  ASSERT_TRUE(remapping.ParseFromString(Hex("18 02")));
  EXPECT_EQ(static_cast<int>(remapping.transform_type()), 2);

  U::WriteFileResponse response;
  ASSERT_TRUE(response.ParseFromString(Hex("08 09")));
  EXPECT_EQ(static_cast<int>(response.result()), 9);

  EXPECT_TRUE(U::ObjectChangeType_IsValid(1));
  EXPECT_FALSE(U::ObjectChangeType_IsValid(2));
}

TEST(ServiceMessageWire, EmptyPayloadsReadAsSuccessWithDefaults) {
  U::GetDigestResponse digest;
  // Zero bytes are a valid encoding of a message with nothing set. Since RESULT_OK is the zero
  // value, such a reply cannot be told apart from an explicit success.
  ASSERT_TRUE(digest.ParseFromString(""));
  EXPECT_EQ(digest.result(), U::RESULT_OK);
  EXPECT_EQ(digest.object_id(), 0);
  EXPECT_FALSE(digest.has_value());

  U::GetStatusResponse status;
  ASSERT_TRUE(status.ParseFromString(""));
  EXPECT_FALSE(status.has_status());
  // Reading an absent submessage yields its default instance and does not create it, so chained
  // getters work without a has_status() check.
  EXPECT_FALSE(status.status().can_undo());
  EXPECT_TRUE(status.status().undo_description().empty());

  U::GetPatchWaveSequenceLaneStatusResponse lanes;
  ASSERT_TRUE(lanes.ParseFromString(""));
  EXPECT_EQ(lanes.master_lane_status().num_steps(), 0);

  // A taper member that is set but empty differs from no taper at all.
  U::ControlTaper none, empty;
  // Tag and zero length alone select the oneof member, so readers should branch on
  // taper_type_case() rather than on the member's contents.
  ASSERT_TRUE(empty.ParseFromString(Hex("0A 00")));
  EXPECT_EQ(none.taper_type_case(), U::ControlTaper::TAPER_TYPE_NOT_SET);
  EXPECT_EQ(empty.taper_type_case(), U::ControlTaper::kPiecewiseLinear);
}

TEST(ServiceMessageWire, FileTreesDeeperThanTheParserLimitFail) {
  // Each level is a FileNode inside the one above; the response's file_node
  // list is level 1.
  auto nested = [](int depth) {
    U::GetFileListResponse response;
    auto* node = response.add_file_node();
    node->set_name("d");
    // Starts at 2 because the list entry above is already level 1. A depth of 100 therefore adds
    // 99 children.
    for (int level = 2; level <= depth; ++level) {
      node = node->add_child_node();
      node->set_name("d");
    }
    return response.SerializeAsString();
  };
  U::GetFileListResponse parsed;
  // The parser's default recursion limit is 100 nested messages, and the response itself does not
  // count. Writing has no such limit, so a sender can produce a tree that the receiver refuses.
  EXPECT_TRUE(parsed.ParseFromString(nested(100)));
  EXPECT_FALSE(parsed.ParseFromString(nested(101)));
}

TEST(ServiceMessageRoundTrip, DigestAndBuffersSurviveUnchanged) {
  U::GetDigestResponse digest;
  digest.set_object_id(42);
  digest.set_name("Select");
  digest.mutable_value()->set_int_64_value(-7);
  digest.set_value_editable(true);
  digest.set_value_descriptor_id(9);
  digest.set_enabled(true);
  // The field is declared deprecated; set it the way a peer would, by number.
  digest.GetReflection()->SetBool(&digest, digest.GetDescriptor()->FindFieldByNumber(8), true);
  digest.add_child_id(43);
  digest.set_undo_manager_id(3);
  digest.set_is_storable(true);
  digest.set_storage_type_name("SoundList");
  digest.set_storage_version(-1);
  digest.set_child_storage_type_name("Item");
  digest.add_database_type(16);
  digest.set_database_row_id(1000);
  digest.mutable_object_info()->set_name("Set list");
  digest.add_parent_id(1);
  // The length 3 is needed because the literal starts with a zero byte, and without it the string
  // would be empty. Thirteen filler bytes bring the total to 16.
  digest.set_copied_from_database_uuid(std::string("\x00\xFF\x10", 3) + std::string(13, '\x7F'));
  digest.set_copied_from_database_row_id(77);
  digest.set_full_path("|Current Performance|Select");

  U::CollectModulationTargetsResponse targets;
  *targets.add_digest() = digest;
  // A nearly empty entry next to the full one shows that values do not leak between list elements.
  targets.add_digest()->set_object_id(44);
  U::CollectModulationTargetsResponse back;
  ASSERT_TRUE(back.ParseFromString(targets.SerializeAsString()));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, targets));
  EXPECT_EQ(back.digest(1).object_id(), 44);

  // A buffer travels from one response into the next request byte for byte.
  std::string stored;
  // Covers each possible byte value, including zero and sequences that are not valid UTF-8, so the
  // copy works only while both buffers are bytes fields.
  for (int i = 0; i < 256; ++i) stored.push_back(static_cast<char>(i));
  U::WriteToBufferResponse written;
  written.set_buffer(stored);
  U::WriteToBufferResponse received;
  ASSERT_TRUE(received.ParseFromString(written.SerializeAsString()));
  U::ReadFromBufferRequest request;
  request.mutable_object_path()->set_id(5);
  request.set_buffer(received.buffer());
  U::ReadFromBufferRequest at_instrument;
  ASSERT_TRUE(at_instrument.ParseFromString(request.SerializeAsString()));
  EXPECT_EQ(at_instrument.buffer(), stored);
}

TEST(ServiceMessageRoundTrip, UnknownFieldsAreKeptAndWrittenBack) {
  U::UndoResponse response;
  // The tag 98 06 is 0x18 + 6 * 128 = 792, which is 99 * 8 + 0.
  ASSERT_TRUE(response.ParseFromString(Hex("08 01 98 06 05")));  // field 99 = 5
  EXPECT_EQ(response.result(), U::RESULT_NO_OBJECT);
  EXPECT_EQ(ToHex(response.SerializeAsString()), "08 01 98 06 05");
  // Clear() also discards the retained unknown fields, so nothing is left to write.
  response.Clear();
  EXPECT_EQ(response.SerializeAsString(), "");
}

}  // namespace
