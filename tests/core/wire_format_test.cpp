// Byte-exact encodings of the shared protocol records.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "API/Message/ObjectPath.pb.h"
#include "API/Message/QueryResult.pb.h"
#include "API/Message/UndoStatus.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Parameter/Value.pb.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "proto/rpcline.pb.h"
#include "support/hex.h"

namespace {

using google::protobuf::Message;
using testsupport::Hex;
using testsupport::ToHex;
namespace U = UldaProtocolMessage;
namespace SD = UldaProtocolMessage::SoundDatabase;

// One row of the encoding table. The hex text serves in both directions: as the bytes expected
// from the message that build makes, and as the input that is parsed afterwards. The name appears
// in the trace when a row fails.
struct WireCase {
  const char* name;
  std::function<std::unique_ptr<Message>()> build;
  const char* hex;
};

// Wraps a typed fill function in a builder that returns the base class, so that rows for different
// message types fit in one vector. M has to be spelled out at the call, because a lambda does not
// deduce a std::function parameter.
template <typename M>
std::function<std::unique_ptr<Message>()> Make(std::function<void(M&)> fill) {
  // Captures fill by copy, since the builder is called long after this function has returned.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

const std::string kExtendedFileInfoText = "45 78 74 65 6E 64 65 64 46 69 6C 65 49 6E 66 6F";  // "ExtendedFileInfo"
const std::string kObjectInfoText = "4F 62 6A 65 63 74 49 6E 66 6F";                      // "ObjectInfo"

// To read a row, split the tag: field number times 8 plus wire type. In "12 01 7C", 0x12 is 18 = 2
// * 8 + 2, so field 2 with a length, then length 1 and the character "|". Plain fields that hold
// zero are left out, which is why the default messages encode to nothing, while a selected oneof
// member is written even when it is 0.
std::vector<WireCase> Cases() {
  return {
      {"ObjectPath empty", Make<U::ObjectPath>([](U::ObjectPath&) {}), ""},
      {"ObjectPath id 0 selected", Make<U::ObjectPath>([](U::ObjectPath& m) { m.set_id(0); }), "08 00"},
      {"ObjectPath root", Make<U::ObjectPath>([](U::ObjectPath& m) { m.set_path("|"); }), "12 01 7C"},
      {"ObjectPath last member wins",
       Make<U::ObjectPath>([](U::ObjectPath& m) { m.set_id(5); m.set_path("|"); }), "12 01 7C"},
      {"Value null", Make<U::Value>([](U::Value& m) { m.set_null_value(0); }), "08 00"},
      {"Value int -1 zigzag", Make<U::Value>([](U::Value& m) { m.set_int_value(-1); }), "10 01"},
      {"Value int 1 zigzag", Make<U::Value>([](U::Value& m) { m.set_int_value(1); }), "10 02"},
      {"Value int -2 zigzag", Make<U::Value>([](U::Value& m) { m.set_int_value(-2); }), "10 03"},
      {"Value int64 -1 zigzag", Make<U::Value>([](U::Value& m) { m.set_int_64_value(-1); }), "18 01"},
      {"Value int64 300 zigzag", Make<U::Value>([](U::Value& m) { m.set_int_64_value(300); }), "18 D8 04"},
      {"Value float 1.0", Make<U::Value>([](U::Value& m) { m.set_float_value(1.0f); }), "25 00 00 80 3F"},
      {"UndoStatus defaults", Make<U::UndoStatus>([](U::UndoStatus&) {}), ""},
      {"PayloadInfo negative int32 is ten bytes",
       Make<U::PayloadInfo>([](U::PayloadInfo& m) { m.set_version(-1); }), "10 FF FF FF FF FF FF FF FF FF 01"},
      {"PayloadInfo ObjectInfo",
       Make<U::PayloadInfo>([](U::PayloadInfo& m) { m.set_type("ObjectInfo"); m.set_num_items(1); }),
       "0A 0A 4F 62 6A 65 63 74 49 6E 66 6F 18 01"},
      {"FileInfo of a single export",
       Make<U::FileInfo>([](U::FileInfo& m) {
         // The expected bytes open with 08 01 for the version. The first payload entry is 12 12:
         // 18 bytes, made of a tag, a length and 16 characters. Its item count was not set, so no
         // 18 tag follows the text.
         m.set_ulda_file_version(U::FileInfo::ULDA_FILE_FORMAT_CURRENT_VERSION);
         m.add_payload_info()->set_type("ExtendedFileInfo");
         auto* item = m.add_payload_info();
         item->set_type("Item");
         // This count adds 18 01 to the second entry, giving 8 bytes: 2 for tag and length, 4 for
         // "Item" and 2 for the count.
         item->set_num_items(1);
       }),
       "08 01 12 12 0A 10 45 78 74 65 6E 64 65 64 46 69 6C 65 49 6E 66 6F 12 08 0A 04 49 74 65 6D 18 01"},
      {"ExtendedFileInfo creation time 1",
       Make<U::ExtendedFileInfo>([](U::ExtendedFileInfo& m) { m.set_creation_unix_time(1); }),
       "21 01 00 00 00 00 00 00 00"},
      {"ObjectInfo defaults", Make<U::ObjectInfo>([](U::ObjectInfo&) {}), ""},
      {"ObjectInfo two-byte tags",
       Make<U::ObjectInfo>([](U::ObjectInfo& m) {
         // Field numbers from 16 up no longer fit a one-byte tag. For the collection name the tag
         // is 16 * 8 + 2 = 130, which as a varint is 82 01; the write-protected flag is 27 * 8 =
         // 216, or D8 01.
         m.set_collection_name("C");
         m.set_note("N");
         m.add_reference_uuid("R");
         m.set_bank_and_program(5);
         m.set_product("P");
         m.add_additional_type("A");
         m.set_write_protected(true);
       }),
       "82 01 01 43 AA 01 01 4E B2 01 01 52 C0 01 05 CA 01 01 50 D2 01 01 41 D8 01 01"},
      {"ObjectInfo times are fixed64 in number order",
       Make<U::ObjectInfo>([](U::ObjectInfo& m) {
         // The setters run in the reverse of field order (13, 10, 9), yet the bytes come out as 9,
         // 10, 13. The creation time has tag 51 = 10 * 8 + 1, a fixed 8-byte little-endian number,
         // so 0x100000000 puts its single 01 in the fifth byte.
         m.set_total_play_second(1);
         m.set_created_unix_time(0x100000000ULL);
         m.add_song_artist("x");
       }),
       "4A 01 78 51 00 00 00 00 01 00 00 00 68 01"},
      {"Record info present but empty", Make<SD::Record>([](SD::Record& m) { m.mutable_info(); }), "1A 00"},
      {"Record reference ids packed",
       Make<SD::Record>([](SD::Record& m) { m.add_reference_id(5); m.add_reference_id(6); }), "22 02 05 06"},
      {"Record negative id is ten bytes",
       Make<SD::Record>([](SD::Record& m) { m.set_id(-1); }), "08 FF FF FF FF FF FF FF FF FF 01"},
      {"SearchCondition empty", Make<SD::SearchCondition>([](SD::SearchCondition&) {}), ""},
      {"SearchCondition WSeq lanes packed",
       Make<SD::SearchCondition>([](SD::SearchCondition& m) {
         // The three values are 13, 14 and 15. Packed, they share one tag and one length: 0A 03 0D
         // 0E 0F.
         m.add_data_type(SD::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL);
         m.add_data_type(SD::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE);
         m.add_data_type(SD::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE);
       }),
       "0A 03 0D 0E 0F"},
      {"SearchCondition empty sub-messages have presence",
       Make<SD::SearchCondition>([](SD::SearchCondition& m) {
         // Calling the mutable accessor is enough to make a sub-message present. It is then
         // written with length 0, so an empty condition stays distinct from an absent one.
         m.mutable_instrument();
         m.mutable_rating();
         m.mutable_write_protected();
       }),
       "1A 00 52 00 6A 00"},
      {"SearchCondition field 13 before 14 on the wire",
       Make<SD::SearchCondition>([](SD::SearchCondition& m) {
         // Field 14 is filled before field 13 to show that the order of calls does not reach the
         // wire.
         m.add_exclude_additional_type("V");
         m.mutable_write_protected();
       }),
       "6A 00 72 01 56"},
      {"SortCondition name ascending",
       Make<SD::SortCondition>([](SD::SortCondition& m) {
         auto* k = m.add_sort_key_order();
         k->set_key(SD::SortCondition::KEY_NAME);
         k->set_order(SD::SortCondition::ORDER_ASCENDING);
       }),
       "0A 04 08 01 10 01"},
      {"SortCondition zero key not written",
       Make<SD::SortCondition>([](SD::SortCondition& m) {
         // The first element leaves its key at zero, so its body is just 10 01. The second has
         // nothing set and still yields 0A 00, because dropping it would change the number of
         // elements.
         m.add_sort_key_order()->set_order(SD::SortCondition::ORDER_ASCENDING);
         m.add_sort_key_order();
       }),
       "0A 02 10 01 0A 00"},
      {"rpc_request_header carries only service and method",
       Make<rpcline::rpc_request_header>([](rpcline::rpc_request_header& m) {
         m.set_service("S");
         m.set_method("M");
       }),
       "1A 01 53 22 01 4D"},
      {"rpc_response_header negative application error",
       Make<rpcline::rpc_response_header>([](rpcline::rpc_response_header& m) {
         // The error value -5 is sign-extended to 64 bits before it is written as a varint, hence
         // ten bytes beginning with FB.
         m.set_status(rpcline::rpc_response_header::APPLICATION_ERROR);
         m.set_application_error(rpcline::rpc_response_header::METHOD_NOT_IMPLEMENTED);
       }),
       "08 04 10 FB FF FF FF FF FF FF FF FF 01"},
  };
}

// Runs each row in both directions. Build and serialize must give the listed bytes, and parsing
// those bytes and serializing again must reproduce them.
TEST(WireFormat, EncodesAndParsesExactBytes) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto msg = c.build();
    std::string bytes;
    ASSERT_TRUE(msg->SerializeToString(&bytes));
    // The expected text goes through Hex and ToHex too, so both sides are printed in the same form
    // and a mismatch shows as readable hex.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));

    // Parsing the expected bytes gives back an equal message.
    std::unique_ptr<Message> parsed(msg->New());
    ASSERT_TRUE(parsed->ParseFromString(Hex(c.hex)));
    std::string again;
    ASSERT_TRUE(parsed->SerializeToString(&again));
    // Equality is judged on the bytes written again, which also catches a field that was parsed
    // into the wrong place.
    EXPECT_EQ(ToHex(again), ToHex(Hex(c.hex)));
  }
}

TEST(WireFormat, OneofSelectsOneMember) {
  U::ObjectPath p;
  // A zero on the wire still selects the member, so the case is kId and not the unset one.
  ASSERT_TRUE(p.ParseFromString(Hex("08 00")));
  EXPECT_EQ(p.object_path_type_case(), U::ObjectPath::kId);
  EXPECT_EQ(p.id(), 0);

  U::Value v;
  v.set_float_value(2.5f);
  // Setting the string drops the float, which then reads as its default 0 and no longer as 2.5.
  v.set_string_value("x");
  EXPECT_EQ(v.value_type_case(), U::Value::kStringValue);
  EXPECT_EQ(v.float_value(), 0.0f);
  v.clear_value_type();
  EXPECT_EQ(v.value_type_case(), U::Value::VALUE_TYPE_NOT_SET);

  // A later member on the wire replaces an earlier one.
  ASSERT_TRUE(v.ParseFromString(Hex("10 02 2A 01 61")));
  EXPECT_EQ(v.value_type_case(), U::Value::kStringValue);
  EXPECT_EQ(v.string_value(), "a");
}

// The pair C3 28 is malformed UTF-8: C3 announces a two-byte character, but 28 is no continuation
// byte. Text fields refuse it, while the uuid fields carry raw bytes and must return them
// unchanged.
TEST(WireFormat, InvalidUtf8RejectedInStringsOnly) {
  U::ObjectPath path;
  EXPECT_FALSE(path.ParseFromString(Hex("12 02 C3 28")));

  U::ObjectInfo note;
  EXPECT_FALSE(note.ParseFromString(Hex("AA 01 02 C3 28")));

  U::ObjectInfo uuid;
  // Holds the same two bytes twice, as field 1 (tag 0A) and as field 22 (tag B2 01).
  ASSERT_TRUE(uuid.ParseFromString(Hex("0A 02 C3 28 B2 01 02 C3 28")));
  EXPECT_EQ(uuid.uuid(), Hex("C3 28"));
  ASSERT_EQ(uuid.reference_uuid_size(), 1);
  std::string again;
  ASSERT_TRUE(uuid.SerializeToString(&again));
  EXPECT_EQ(ToHex(again), "0A 02 C3 28 B2 01 02 C3 28");

  rpcline::rpc_response_header header;
  EXPECT_FALSE(header.ParseFromString(Hex("1A 02 C3 28")));
}

TEST(WireFormat, UnknownFieldsKeptAfterDeclaredAndDroppedByClear) {
  // Field 99 as a varint (tag 0x98 0x06) read before a declared field.
  U::ObjectPath p;
  ASSERT_TRUE(p.ParseFromString(Hex("98 06 07 08 05")));
  EXPECT_EQ(p.id(), 5);
  std::string out;
  ASSERT_TRUE(p.SerializeToString(&out));
  // The unknown field came first in the input and is now behind the declared one: unknown data is
  // appended after the known fields, so its original position is lost but its bytes are not.
  EXPECT_EQ(ToHex(out), "08 05 98 06 07");

  U::ObjectPath copy(p);
  ASSERT_TRUE(copy.SerializeToString(&out));
  EXPECT_EQ(ToHex(out), "08 05 98 06 07");

  // A field 28 from a newer instrument survives an ObjectInfo round trip.
  U::ObjectInfo info;
  // E0 01 is 224 = 28 * 8, a varint field that ObjectInfo does not declare; its value 2A has to
  // come out again.
  ASSERT_TRUE(info.ParseFromString(Hex("12 01 41 E0 01 2A")));
  ASSERT_TRUE(info.SerializeToString(&out));
  EXPECT_EQ(ToHex(out), "12 01 41 E0 01 2A");

  p.Clear();
  ASSERT_TRUE(p.SerializeToString(&out));
  EXPECT_TRUE(out.empty());
}

TEST(WireFormat, PackedAndUnpackedRepeatedFieldsParseAlike) {
  // The same three ids as one packed run (tag 22), as single elements (tag 20), and as a mix of
  // both. A reader has to append in wire order whichever form arrives.
  const char* forms[] = {"22 03 05 06 07", "20 05 20 06 20 07", "20 05 22 02 06 07"};
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    SD::Record r;
    ASSERT_TRUE(r.ParseFromString(Hex(form)));
    ASSERT_EQ(r.reference_id_size(), 3);
    EXPECT_EQ(r.reference_id(0), 5);
    EXPECT_EQ(r.reference_id(1), 6);
    EXPECT_EQ(r.reference_id(2), 7);
  }
  SD::SearchCondition c;
  // Two unpacked data types, 13 and 14, then colour 1 unpacked (40 01) and colour 2 packed (42 01
  // 02).
  ASSERT_TRUE(c.ParseFromString(Hex("08 0D 08 0E 40 01 42 01 02")));
  ASSERT_EQ(c.data_type_size(), 2);
  EXPECT_EQ(c.data_type(1), SD::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE);
  ASSERT_EQ(c.color_size(), 2);
  EXPECT_EQ(c.color(1), 2u);
}

TEST(WireFormat, MalformedInputFailsToParse) {
  // In order: a tag with no value after it, a length of 5 with one byte left, a length varint that
  // runs past ten bytes, and a tag with field number 0 and the undefined wire type 7.
  const char* bad[] = {"08", "12 05 7C", "0A FF FF FF FF FF FF FF FF FF FF 01", "07"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    U::ObjectPath p;
    EXPECT_FALSE(p.ParseFromString(Hex(b)));
  }
}

// A number without a declared name is stored and written back as it came. Code that switches on
// such a field must therefore expect values for which the validity function returns false.
TEST(WireFormat, EnumerationsAreOpen) {
  SD::Record r;
  ASSERT_TRUE(r.ParseFromString(Hex("10 63")));
  EXPECT_EQ(static_cast<int>(r.data_type()), 99);
  std::string out;
  ASSERT_TRUE(r.SerializeToString(&out));
  EXPECT_EQ(ToHex(out), "10 63");
  EXPECT_FALSE(SD::DataType_IsValid(99));

  // A response with no result field reads as OK; an undeclared result is kept.
  rpcline::rpc_response_header h;
  ASSERT_TRUE(h.ParseFromString(Hex("08 09")));
  EXPECT_EQ(static_cast<int>(h.status()), 9);
}

TEST(WireFormat, ValidityFunctionsBounds) {
  // The bounds are inclusive, and the loop below expects no holes between them. Adding an
  // enumerator at either end of an enumeration means changing its row here.
  struct Bound {
    const char* name;
    bool (*valid)(int);
    int lowest, highest;
  } bounds[] = {
      {"QueryResult", U::QueryResult_IsValid, 0, 8},
      {"Column", SD::Column_IsValid, 0, 28},
      {"DataType", SD::DataType_IsValid, 0, 17},
      {"KeywordSearchOption", SD::SearchCondition::KeywordSearchOption_IsValid, 0, 2},
      {"IntOperator", SD::SearchCondition::IntOperator_IsValid, 0, 5},
      {"Key", SD::SortCondition::Key_IsValid, 0, 16},
      {"Order", SD::SortCondition::Order_IsValid, 0, 2},
      {"FileInfo.Version", U::FileInfo::Version_IsValid, 0, 1},
      {"ObjectInfo.Version", U::ObjectInfo::Version_IsValid, 0, 0},
      {"status_code", rpcline::rpc_response_header::status_code_IsValid, 0, 6},
      {"application_error_code", rpcline::rpc_response_header::application_error_code_IsValid, -5, 0},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.name);
    // The neighbours just outside the range must fail. For the application error codes, which run
    // from -5 to 0, these are -6 and 1.
    EXPECT_FALSE(b.valid(b.lowest - 1));
    for (int v = b.lowest; v <= b.highest; ++v) EXPECT_TRUE(b.valid(v)) << v;
    EXPECT_FALSE(b.valid(b.highest + 1));
  }
  EXPECT_EQ(U::QueryResult_Name(U::RESULT_WRONG_PARAMETER), "RESULT_WRONG_PARAMETER");
  EXPECT_EQ(rpcline::rpc_response_header::status_code_Name(rpcline::rpc_response_header::DEADLINE_EXCEEDED),
            "DEADLINE_EXCEEDED");
}

}  // namespace
