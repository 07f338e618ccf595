// The client's variant value: storage by kind, equality, conversions to and
// from the protocol's Value and to plain types and text.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Value/VariantValue.h"
#include "support/variant_value_printer.h"

namespace {

using Oskavel::VariantValue;
using ProtocolValue = UldaProtocolMessage::Value;

const Poco::UUID kUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
// The same UUID as kUuid, its bytes in the order its text is read. The length 16 has to be given:
// the eleventh byte is zero, so building the string from the literal alone would stop after ten
// bytes.
const std::string kUuidBytes("\x6b\xa7\xb8\x10\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8", 16);

VariantValue Null() { return VariantValue(); }

TEST(VariantValue, TextsBelow56CharactersLiveInsideTheValue) {
  VariantValue value;
  EXPECT_EQ(value.GetType(), VariantValue::TypeNull);
  // 55 and 56 characters are the two sides of the limit, so a storage choice that is off by one
  // shows up here as a wrong type.
  value.SetTextFromString(std::string(55, 'x'));
  EXPECT_EQ(value.GetType(), VariantValue::TypeInlineText);
  value.SetTextFromString(std::string(56, 'y'));
  EXPECT_EQ(value.GetType(), VariantValue::TypeHeapText);
  EXPECT_EQ(value.GetText(), std::string(56, 'y'));

  // Copies are deep; a value assigned to itself or to a text of its own keeps it.
  VariantValue copy = value;
  value.SetInt(3);  // frees the heap text (the sanitizer run checks the leak)
  EXPECT_EQ(copy.GetText(), std::string(56, 'y'));
  // The text is on the heap at this point, so an assignment that freed its own block before
  // copying from it would read freed memory.
  copy = copy;
  // The source pointer lies inside the value's own heap block, one character past its start. The
  // new text has 55 characters and moves inline, so SetText has to read the source before it lets
  // go of the block.
  copy.SetText(copy.GetText().c_str() + 1);
  EXPECT_EQ(copy.GetText(), std::string(55, 'y'));
  EXPECT_EQ(copy.GetType(), VariantValue::TypeInlineText);

  VariantValue moved = std::move(copy);
  EXPECT_EQ(moved.GetText(), std::string(55, 'y'));
  value.SetNull();
  EXPECT_TRUE(value.IsNull());
  // GetText gives an empty string for null, while ToText gives "<null>"; code that must tell null
  // from an empty text has to ask IsNull.
  EXPECT_EQ(value.GetText(), "");
  // The length 5 carries the NUL into the std::string, but a stored text ends at its first NUL, so
  // "cd" is dropped.
  value.SetTextFromString(std::string("ab\0cd", 5));
  EXPECT_EQ(value.GetText(), "ab");
}

TEST(VariantValue, EqualityNeedsTheSameKindAndContent) {
  // The float rows are the reverse of what == on floats gives: 0.0f and -0.0f are equal there and
  // NaN is unequal to itself. Content is therefore compared by its bits, which lets a value
  // holding NaN equal its own copy.
  struct Case {
    VariantValue a, b;
    bool equal;
  } cases[] = {
      {Null(), Null(), true},
      {VariantValue::MakeInt(7), VariantValue::MakeInt(7), true},
      {VariantValue::MakeInt(7), VariantValue::MakeInt64(7), false},
      {VariantValue::MakeInt(5), VariantValue::MakeText("5"), false},
      {VariantValue::MakeFloat(0.0f), VariantValue::MakeFloat(-0.0f), false},
      {VariantValue::MakeFloat(NAN), VariantValue::MakeFloat(NAN), true},
      {VariantValue::MakeText("On"), VariantValue::MakeText("On"), true},
      {VariantValue::MakeText("On"), VariantValue::MakeText("on"), false},
      {VariantValue::MakeText(std::string(60, 'z')), VariantValue::MakeText(std::string(60, 'z')), true},
      {VariantValue::MakeUuid(kUuid), VariantValue::MakeUuid(kUuid), true},
      {VariantValue::MakeUuid(kUuid), VariantValue::MakeUuid(Poco::UUID::null()), false},
      {Null(), VariantValue::MakeInt(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.ToText() + " vs " + c.b.ToText());
    EXPECT_EQ(c.a.Equals(c.b), c.equal);
    // The operands are swapped on purpose: this checks operator== against Equals and the symmetry
    // of the comparison in one step.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(VariantValue, RoundTripsThroughTheProtocolValue) {
  // The rows include both text storages and the nil UUID, which must come back as a UUID and not
  // turn into null.
  const VariantValue values[] = {
      Null(),
      VariantValue::MakeInt(-42),
      VariantValue::MakeInt64(std::numeric_limits<std::int64_t>::min()),
      VariantValue::MakeFloat(0.1f),
      VariantValue::MakeText(std::string(55, 'a')),
      VariantValue::MakeText(std::string(56, 'b')),
      VariantValue::MakeUuid(kUuid),
      VariantValue::MakeUuid(Poco::UUID::null()),
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.ToText());
    ProtocolValue message;
    message.set_string_value("stale");  // the oneof member set before is replaced
    value.ToMessage(&message);
    // Null has to be written as a member of its own. Clearing the oneof would also read back as
    // null, so the comparison below could not tell the two apart.
    EXPECT_NE(message.value_type_case(), ProtocolValue::VALUE_TYPE_NOT_SET);
    const VariantValue back = VariantValue::FromProtocol(message);
    EXPECT_TRUE(back.Equals(value));
    EXPECT_EQ(back.GetType(), value.GetType());
  }
  ProtocolValue message;
  VariantValue::MakeUuid(kUuid).ToMessage(&message);
  EXPECT_EQ(message.uuid_value(), kUuidBytes);  // network byte order
  // The message still holds the UUID from above, so writing null has to switch the oneof to its
  // null member, not leave the old content standing.
  Null().ToMessage(&message);
  EXPECT_EQ(message.value_type_case(), ProtocolValue::kNullValue);
  EXPECT_EQ(message.null_value(), 0);
}

TEST(VariantValue, MessagesReadAsTheirKind) {
  ProtocolValue unset;
  EXPECT_TRUE(VariantValue::FromProtocol(unset).IsNull());

  ProtocolValue text;
  // A protobuf string may contain a NUL. All 8 characters are in the message, but reading keeps
  // only the three before it.
  text.set_string_value(std::string("key\0tail", 8));
  EXPECT_EQ(VariantValue::FromProtocol(text).GetText(), "key");

  // A UUID of the wrong length is no UUID: it reads as null and goes back as
  // null, never as 16 zero bytes over the object's real UUID.
  for (std::size_t length : {0u, 15u, 17u}) {
    SCOPED_TRACE(length);
    ProtocolValue wrong;
    // The filler bytes are not zero, so a reader that cut or padded them to 16 would produce a
    // visible UUID instead of null.
    wrong.set_uuid_value(std::string(length, '\x7f'));
    const VariantValue read = VariantValue::FromProtocol(wrong);
    EXPECT_TRUE(read.IsNull());
    ProtocolValue written;
    read.ToMessage(&written);
    EXPECT_EQ(written.value_type_case(), ProtocolValue::kNullValue);
  }
  ProtocolValue right;
  right.set_uuid_value(kUuidBytes);
  EXPECT_EQ(VariantValue::FromProtocol(right).ToUuid(), kUuid);
}

TEST(VariantValue, ConversionsToPlainTypes) {
  const std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
  // Each row gives one value and its four readings. Floats are cut towards zero, -2.9 to -2, and
  // clamp at the integer limits. Text has to be a whole number in range to give an integer: "3.5"
  // reads as 0 but as 3.5 for double, and "99999999999" gives 0 for int32 where an int64 of 2^40
  // would clamp. For bool a text counts by being non-empty, so "abc" is true.
  struct Case {
    const char* what;
    VariantValue value;
    bool to_bool;
    std::int32_t to_int;
    std::int64_t to_int64;
    double to_double;
  } cases[] = {
      {"null", Null(), false, 0, 0, 0.0},
      {"int -5", VariantValue::MakeInt(-5), true, -5, -5, -5.0},
      {"int 0", VariantValue::MakeInt(0), false, 0, 0, 0.0},
      // int64 saturates into int32 and converts to double directly.
      {"int64 2^24+1", VariantValue::MakeInt64(16777217), true, 16777217, 16777217, 16777217.0},
      {"int64 2^40", VariantValue::MakeInt64(std::int64_t{1} << 40), true, kMaxInt, std::int64_t{1} << 40, 1099511627776.0},
      {"int64 -2^40", VariantValue::MakeInt64(-(std::int64_t{1} << 40)), true, kMinInt, -(std::int64_t{1} << 40), -1099511627776.0},
      {"float -2.9", VariantValue::MakeFloat(-2.9f), true, -2, -2, static_cast<double>(-2.9f)},
      {"float 3e9", VariantValue::MakeFloat(3.0e9f), true, kMaxInt, 3000000000, 3.0e9},
      {"float 1e30", VariantValue::MakeFloat(1.0e30f), true, kMaxInt, std::numeric_limits<std::int64_t>::max(),
       static_cast<double>(1.0e30f)},
      {"float -inf", VariantValue::MakeFloat(-INFINITY), true, kMinInt, std::numeric_limits<std::int64_t>::min(),
       -INFINITY},
      {"float NaN", VariantValue::MakeFloat(NAN), true, 0, 0, NAN},
      {"text 1,234", VariantValue::MakeText("1,234"), true, 1234, 1234, 1234.0},
      {"text +5", VariantValue::MakeText("+5"), true, 5, 5, 5.0},
      {"text 3.5", VariantValue::MakeText("3.5"), true, 0, 0, 3.5},
      {"text letters", VariantValue::MakeText("abc"), true, 0, 0, 0.0},
      {"text digits then letters", VariantValue::MakeText("12abc"), true, 0, 0, 0.0},
      {"text beyond int32", VariantValue::MakeText("99999999999"), true, 0, 99999999999, 99999999999.0},
      {"empty text", VariantValue::MakeText(""), false, 0, 0, 0.0},
      {"uuid", VariantValue::MakeUuid(kUuid), true, 0, 0, 0.0},
      {"null uuid", VariantValue::MakeUuid(Poco::UUID::null()), false, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.ToBool(), c.to_bool);
    EXPECT_EQ(c.value.ToInt(), c.to_int);
    EXPECT_EQ(c.value.ToInt64(), c.to_int64);
    // NaN is unequal to itself, so an ordinary comparison would fail even on the right result.
    if (std::isnan(c.to_double)) {
      EXPECT_TRUE(std::isnan(c.value.ToDouble()));
    } else {
      // Compared exactly, without a tolerance: 16777217 has no float form, so a conversion that
      // went through float would give 16777216 and fail here.
      EXPECT_EQ(c.value.ToDouble(), c.to_double);
    }
  }
  // Only an int32 has an integer reading.
  EXPECT_EQ(VariantValue::MakeInt(9).AsInt(), 9);
  // AsInt and AsInt64 go strictly by the stored kind, unlike ToInt and ToInt64: an int64 of 9
  // gives 0 from AsInt although it would fit, and an int32 gives 0 from AsInt64.
  EXPECT_EQ(VariantValue::MakeInt64(9).AsInt(), 0);
  EXPECT_EQ(VariantValue::MakeFloat(9.0f).AsInt(), 0);
  EXPECT_EQ(VariantValue::MakeInt64(9).AsInt64(), 9);
  EXPECT_EQ(VariantValue::MakeInt(9).AsInt64(), 0);
}

TEST(VariantValue, TextForms) {
  // Floats are written with six decimals and no exponent. 1.0e30f shows the exact value of the
  // nearest float, which takes 31 digits before the point.
  struct Case {
    VariantValue value;
    std::string text;
  } cases[] = {
      {Null(), "<null>"},
      {VariantValue::MakeInt(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {VariantValue::MakeInt64(-1), "-1"},
      {VariantValue::MakeInt64(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {VariantValue::MakeFloat(1.0f), "1.000000"},
      {VariantValue::MakeFloat(0.5f), "0.500000"},
      // Long numbers are not cut to a fixed buffer.
      {VariantValue::MakeFloat(1.0e30f), "1000000015047466219876688855040.000000"},
      {VariantValue::MakeText("Warm Pad"), "Warm Pad"},
      {VariantValue::MakeUuid(kUuid), "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.ToText(), c.text);
  }
}

TEST(VariantValue, UuidsParseFromText) {
  // The hyphens may be missing, but a text cut short gives the nil UUID, and so does a number. A
  // value that already holds a UUID is passed through.
  struct Case {
    VariantValue value;
    Poco::UUID uuid;
  } cases[] = {
      {VariantValue::MakeText("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), kUuid},
      {VariantValue::MakeText("6ba7b8109dad11d180b400c04fd430c8"), kUuid},
      {VariantValue::MakeText("6ba7b810-9dad-11d1-80b4"), Poco::UUID::null()},
      {VariantValue::MakeUuid(kUuid), kUuid},
      {VariantValue::MakeInt(1), Poco::UUID::null()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.ToText());
    EXPECT_EQ(c.value.ParseUuid(), c.uuid);
  }
  // ToUuid does not parse: a well-formed text still gives nil, so callers holding text need
  // ParseUuid.
  EXPECT_EQ(VariantValue::MakeText("6ba7b810-9dad-11d1-80b4-00c04fd430c8").ToUuid(), Poco::UUID::null());
}

TEST(VariantValue, MessagesConvertToARequestedKind) {
  // Applies one setter to a fresh message, so that each input below can be a const holding exactly
  // one member.
  auto message = [](auto set) {
    ProtocolValue m;
    set(m);
    return m;
  };
  const ProtocolValue int3 = message([](ProtocolValue& m) { m.set_int_value(3); });
  // 2^24+1 is the first whole number a float cannot hold; the float row below expects it rounded
  // to 16777216.
  const ProtocolValue int64 = message([](ProtocolValue& m) { m.set_int_64_value(16777217); });
  const ProtocolValue text = message([](ProtocolValue& m) { m.set_string_value("2.5"); });
  const ProtocolValue uuid_text =
      message([](ProtocolValue& m) { m.set_string_value("6ba7b810-9dad-11d1-80b4-00c04fd430c8"); });
  const ProtocolValue uuid = message([](ProtocolValue& m) { m.set_uuid_value(kUuidBytes); });
  const ProtocolValue short_uuid = message([](ProtocolValue& m) { m.set_uuid_value(std::string(15, 'u')); });
  const ProtocolValue null = message([](ProtocolValue& m) { m.set_null_value(0); });
  // The kind is a plain int, so it can be out of range: 9 gives null. A real null asked for as a
  // UUID becomes the nil UUID, but a malformed UUID stays null whatever is asked for, which keeps
  // 16 zero bytes from passing as a real one.
  struct Case {
    const char* what;
    ProtocolValue message;
    int kind;
    VariantValue expected;
  } cases[] = {
      {"int to text", int3, 4, VariantValue::MakeText("3")},
      {"int to heap-text kind", int3, 5, VariantValue::MakeText("3")},
      {"int to int64", int3, 2, VariantValue::MakeInt64(3)},
      {"int to null", int3, 0, Null()},
      {"int to unknown kind", int3, 9, Null()},
      {"int64 to float through double", int64, 3, VariantValue::MakeFloat(16777216.0f)},
      {"text to float", text, 3, VariantValue::MakeFloat(2.5f)},
      {"text to int", text, 1, VariantValue::MakeInt(0)},
      {"text to uuid", uuid_text, 6, VariantValue::MakeUuid(kUuid)},
      {"uuid to float", uuid, 3, VariantValue::MakeFloat(0.0f)},
      {"uuid to text", uuid, 4, VariantValue::MakeText("6ba7b810-9dad-11d1-80b4-00c04fd430c8")},
      {"int to uuid", int3, 6, VariantValue::MakeUuid(Poco::UUID::null())},
      {"null to uuid", null, 6, VariantValue::MakeUuid(Poco::UUID::null())},
      {"malformed uuid to uuid stays null", short_uuid, 6, Null()},
      {"malformed uuid to text stays null", short_uuid, 4, Null()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a long text also exposes a conversion that returns without writing: the old
    // content would still be there, even in the rows that expect null.
    VariantValue value = VariantValue::MakeText(std::string(70, 'h'));  // overwritten, heap freed
    value.FromMessageAs(c.message, c.kind);
    EXPECT_TRUE(value.Equals(c.expected)) << value.ToText();
  }
}

}  // namespace
