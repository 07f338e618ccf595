// Wire bytes of the client-session, event and notification messages.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/EventMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "support/hex.h"

// api_version_minor is deprecated but still on the wire; these tests write and read it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using google::protobuf::Message;
using testsupport::Hex;
using testsupport::ToHex;
namespace pm = UldaProtocolMessage;

// Builds protobuf messages in code, compares their serialised bytes with hex text, and reads
// chosen bytes back through the generated accessors. The two table tests hand each row to
// CheckBytes, which calls the row's builder, checks the bytes, then parses the expected bytes into
// a new message of the same type and serialises that again. The other tests parse input directly
// or check constants. Rows share no state, so their order does not matter.
struct ByteCase {
  const char* what;
  std::function<std::unique_ptr<Message>()> make;
  const char* hex;
};

// M has to be named at the call: a generic lambda converts to std::function<void(M&)>, but M
// cannot be deduced from it. The result is returned as the base class, so one table can hold
// different message types.
template <class M>
std::unique_ptr<Message> Make(const std::function<void(M&)>& fill) {
  auto m = std::make_unique<M>();
  fill(*m);
  return m;
}

// Each message writes exactly its bytes, and parsing them gives it back.
void CheckBytes(const ByteCase& c) {
  SCOPED_TRACE(c.what);
  const auto message = c.make();
  const std::string bytes = message->SerializeAsString();
  // Both sides go through ToHex, so a mismatch prints as readable hex instead of raw bytes.
  EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
  std::unique_ptr<Message> parsed(message->New());
  // ASSERT leaves only CheckBytes, so the calling loop still runs the remaining rows.
  ASSERT_TRUE(parsed->ParseFromString(Hex(c.hex)));
  EXPECT_EQ(parsed->SerializeAsString(), bytes);
}

TEST(SessionWire, SessionAndEventRequestsWriteTheirBytes) {
  // A key is field number * 8 + wire type, so 08 is field 1 as a varint. A value of -1 is
  // sign-extended to 64 bits and takes ten bytes, nine FF and 01. The raw MIDI row passes length
  // 3, since its last byte is 0 and would otherwise end the string early.
  const ByteCase cases[] = {
      {"remove with client id 0", [] { return Make<pm::ClientRemoveRequest>([](auto&) {}); }, ""},
      {"remove with client id -1",
       [] { return Make<pm::ClientRemoveRequest>([](auto& m) { m.set_client_id(-1); }); },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"identify response writes field 3 before 4",
       [] {
         return Make<pm::ClientIdentifyServerResponse>([](auto& m) {
           m.set_api_name("O");
           m.set_api_version(1);
           m.set_api_version_minor(2);
           // Field 3: set after fields 4 and 5 but written before them, because the writer goes by
           // number.
           m.set_product_name_code("q");
           m.set_product_name("V");
           m.set_product_version("1");
         });
       },
       "12 01 4F 1A 01 71 20 01 28 02 32 01 56 3A 01 31"},
      {"add request", [] { return Make<pm::ClientAddRequest>([](auto& m) { m.set_name("Vornalith Mirevant"); }); },
       "0A 12 56 6F 72 6E 61 6C 69 74 68 20 4D 69 72 65 76 61 6E 74"},
      {"add response with no client", [] { return Make<pm::ClientAddResponse>([](auto&) {}); }, ""},
      {"checkpoint response",
       [] { return Make<pm::CheckpointResponse>([](auto& m) { m.set_checkpoint_id(300); }); }, "10 AC 02"},
      {"date and time in January at midnight",
       [] {
         return Make<pm::SetDateTimeRequest>([](auto& m) {
           m.set_year(2020);
           // Zero is the proto3 default and leaves no bytes, so 18 01 for the day follows directly
           // after E4 0F, which is 2020 as 100 + 15 * 128.
           m.set_month(0);
           m.set_day(1);
         });
       },
       "08 E4 0F 18 01"},
      {"note on with zeros", [] { return Make<pm::NoteOnRequest>([](auto&) {}); }, ""},
      {"note off passes negatives unchanged",
       [] {
         return Make<pm::NoteOffRequest>([](auto& m) {
           m.set_channel(-1);
           m.set_note(60);
           m.set_velocity(127);
         });
       },
       "08 FF FF FF FF FF FF FF FF FF 01 10 3C 18 7F"},
      {"empty raw MIDI message", [] { return Make<pm::RawMidiMessageRequest>([](auto&) {}); }, ""},
      {"raw MIDI message",
       [] { return Make<pm::RawMidiMessageRequest>([](auto& m) { m.set_midi_message(std::string("\x90\x3C\x00", 3)); }); },
       "0A 03 90 3C 00"},
      {"failed note on", [] { return Make<pm::NoteOnResponse>([](auto& m) { m.set_result(pm::RESULT_GENERIC_FAILURE); }); },
       "08 07"},
  };
  for (const auto& c : cases) CheckBytes(c);
}

TEST(SessionWire, IdentifyResponseReadsInNumberOrder) {
  pm::ClientIdentifyServerResponse response;
  ASSERT_TRUE(response.ParseFromString(Hex("08 00 12 01 4F 1A 01 71 20 01 28 09 32 01 56 3A 05 31 2E 30 2E 33")));
  EXPECT_EQ(response.api_name(), "O");
  EXPECT_EQ(response.product_name_code(), "q");
  EXPECT_EQ(response.api_version(), 1);
  EXPECT_EQ(response.api_version_minor(), 9);
  EXPECT_EQ(response.product_name(), "V");
  EXPECT_EQ(response.product_version(), "1.0.3");
}

TEST(SessionWire, EnvelopeCarriesOneBodyEvenWhenEmpty) {
  const ByteCase cases[] = {
      {"ping under id 0", [] { return Make<pm::ServerPublishMessage>([](auto& m) { m.mutable_server_ping(); }); },
       "5A 00"},
      {"checkpoint, case 600",
       [] {
         // Key 600 * 8 + 2 = 4802 needs two bytes, C2 25. The id is field 1 here (08 07) but field
         // 2 in CheckpointResponse (10 AC 02).
         return Make<pm::ServerPublishMessage>([](auto& m) { m.mutable_checkpoint()->set_checkpoint_id(7); });
       },
       "C2 25 02 08 07"},
      {"view updated under its view id",
       [] {
         return Make<pm::ServerPublishMessage>([](auto& m) {
           m.set_object_id(5);
           // The call alone selects the oneof member; without it just 08 05 would be written, with
           // no 8A 13 00 for the empty body.
           m.mutable_sound_database_view_updated();
         });
       },
       "08 05 8A 13 00"},
      {"child removed travels as object_child_deleted",
       [] {
         return Make<pm::ServerPublishMessage>([](auto& m) {
           m.set_object_id(9);
           auto* removed = m.mutable_object_child_deleted();
           removed->set_start_index(1);
           removed->set_num_objects(5);
         });
       },
       "08 09 F2 03 04 08 01 10 05"},
      {"child added ids are packed",
       [] {
         return Make<pm::ServerPublishMessage>([](auto& m) {
           auto* added = m.mutable_object_child_added();
           added->set_start_index(2);
           added->add_child_object_id(7);
           added->add_child_object_id(8);
         });
       },
       "EA 03 06 08 02 12 02 07 08"},
      {"sound added row ids",
       [] {
         return Make<pm::ServerPublishMessage>([](auto& m) {
           m.set_object_id(1);
           auto* added = m.mutable_sound_library_sound_added();
           added->add_id_range(5);
           added->add_id_range(8);
         });
       },
       "08 01 E2 12 04 0A 02 05 08"},
  };
  for (const auto& c : cases) CheckBytes(c);
}

TEST(SessionWire, EnvelopeParsingEdgeCases) {
  // Shared by all blocks below: ParseFromString clears the message first, so nothing from an
  // earlier block, even a failed one, carries over.
  pm::ServerPublishMessage message;

  // An empty frame is an envelope for id 0 without a body.
  ASSERT_TRUE(message.ParseFromString(""));
  EXPECT_EQ(message.object_id(), 0);
  EXPECT_EQ(message.server_message_type_case(), pm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);

  // Member 63 is not declared: no case, bytes kept and written back.
  ASSERT_TRUE(message.ParseFromString(Hex("08 02 FA 03 00")));
  // FA 03 is 506 = 63 * 8 + 2, so the 00 after it is the length of an empty field, kept as
  // unknown.
  EXPECT_EQ(message.object_id(), 2);
  EXPECT_EQ(message.server_message_type_case(), pm::ServerPublishMessage::SERVER_MESSAGE_TYPE_NOT_SET);
  EXPECT_EQ(ToHex(message.SerializeAsString()), "08 02 FA 03 00");

  // Two members: the one read last is selected.
  ASSERT_TRUE(message.ParseFromString(Hex("5A 00 52 00")));
  EXPECT_EQ(message.server_message_type_case(), pm::ServerPublishMessage::kServerQuitting);
  // Reading 52 00 (field 10) drops the ping from 5A 00 (field 11), so one body is written.
  EXPECT_EQ(ToHex(message.SerializeAsString()), "52 00");

  // Absent sub-messages read as their defaults.
  ASSERT_TRUE(message.ParseFromString(Hex("A2 06 00")));
  ASSERT_EQ(message.server_message_type_case(), pm::ServerPublishMessage::kUndoStatusChanged);
  EXPECT_FALSE(message.undo_status_changed().has_status());
  // status() on an absent sub-message returns the default instance, not null, and does not create
  // the field.
  EXPECT_FALSE(message.undo_status_changed().status().can_undo());
  EXPECT_TRUE(message.undo_status_changed().status().undo_description().empty());

  // A name that is not UTF-8 fails the whole envelope; bytes fields are not checked.
  EXPECT_FALSE(message.ParseFromString(Hex("B2 01 03 0A 01 FF")));
  // Field 44 holds bytes where field 22 above holds a string; both carry the same inner 0A 01 FF.
  ASSERT_TRUE(message.ParseFromString(Hex("E2 02 03 0A 01 FF")));
  EXPECT_EQ(message.object_database_id_changed().uuid(), std::string("\xFF"));

  // Unpacked child ids read like packed ones.
  ASSERT_TRUE(message.ParseFromString(Hex("EA 03 04 10 07 10 08")));
  ASSERT_EQ(message.object_child_added().child_object_id_size(), 2);
  EXPECT_EQ(message.object_child_added().child_object_id(1), 8);
}

TEST(SessionWire, ConstantsKeepTheirNumbers) {
  EXPECT_EQ(pm::SERVER_HEARTBEAT_INTERVAL_MS, 1000);
  EXPECT_EQ(pm::ServerPublishMessageHeader::MAX_MESSAGE_SIZE_BYTES, 16);
  // protoc also gives nested enum values a flattened name, Outer_Enum_VALUE, used here; the line
  // above uses the class-scoped form.
  EXPECT_EQ(pm::ServerPublishMessageHeader_Constants_SERVER_UNUSED, 0);
}

}  // namespace
