// Equality, integer reading and the written form of protocol values.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/ValueReading.h"

namespace {

using namespace Oskavel;

ProtocolValue Int64(std::int64_t v) {
  ProtocolValue value;
  value.set_int_64_value(v);
  return value;
}
ProtocolValue Text(const std::string& s) {
  ProtocolValue value;
  value.set_string_value(s);
  return value;
}
// Takes bytes of whatever length, so the tests can build malformed UUIDs as well.
ProtocolValue Uuid(const std::string& s) {
  ProtocolValue value;
  value.set_uuid_value(s);
  return value;
}

TEST(ValueReading, EqualityIsSameKindAndSameContent) {
  ProtocolValue unset;
  // The number inside null_value is set to 5 to show that it plays no part in the comparison.
  ProtocolValue null_five;
  null_five.set_null_value(5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A UUID of the wrong length compares as nil, so "abc" equals an empty one although their bytes
  // differ.
  struct Case {
    const char* name;
    ProtocolValue a, b;
    bool equal;
  } cases[] = {
      {"unset and null_value are both null", unset, NullValue(), true},
      {"null_value number is not content", null_five, NullValue(), true},
      {"int 1 is not int64 1", IntValue(1), Int64(1), false},
      {"int 1 is not float 1", IntValue(1), FloatValue(1.0f), false},
      {"floats compare by bits", FloatValue(0.0f), FloatValue(-0.0f), false},
      {"a NaN equals the same NaN", FloatValue(nan), FloatValue(nan), true},
      {"text is case-sensitive", Text("On"), Text("on"), false},
      {"text ends at its first NUL", Text(std::string("ab\0c", 4)), Text("ab"), true},
      {"UUIDs of a wrong length are both nil", Uuid("abc"), Uuid(""), true},
      {"nil UUID is 16 zero bytes", Uuid(std::string(16, '\0')), Uuid("x"), true},
      {"null is not int 0", NullValue(), IntValue(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValuesEqual(c.a, c.b), c.equal);
    // Repeated with the operands swapped, since a rule applied to one side only would pass in one
    // direction.
    EXPECT_EQ(ValuesEqual(c.b, c.a), c.equal);
  }
}

TEST(ValueReading, IntegerReadingCountsOtherKindsAsZero) {
  EXPECT_EQ(ValueAsInt(IntValue(-7)), -7);
  EXPECT_EQ(ValueAsInt(Int64(7)), 0);
  EXPECT_EQ(ValueAsInt(FloatValue(3.0f)), 0);
  EXPECT_EQ(ValueAsInt(Text("12")), 0);
  // There is no conversion between kinds here: an int 3 read as float gives 0, not 3.
  EXPECT_EQ(ValueAsFloat(IntValue(3)), 0.0f);

  // Halves round away from zero on both sides; adding 0.5 and rounding down would give -113 for
  // -113.5.
  EXPECT_EQ(RoundToInt32(113.5f), 114);
  EXPECT_EQ(RoundToInt32(-113.5f), -114);
  // NaN and values beyond int32 need handling before the cast, because converting them directly is
  // undefined behaviour in C++.
  EXPECT_EQ(RoundToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(RoundToInt32(1e20f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(RoundToInt32(-1e20f), std::numeric_limits<std::int32_t>::min());
}

TEST(ValueReading, WrittenFormNeverLeavesAValueEmpty) {
  ProtocolValue unset;
  // An unset value would serialize to nothing. Written as null it takes two bytes, the last of
  // them zero, hence the explicit length.
  EXPECT_EQ(WrittenForm(unset).SerializeAsString(), std::string("\x08\x00", 2));
  // A malformed UUID is written as nil here, whereas VariantValue reads it as null and writes
  // null.
  EXPECT_EQ(WrittenForm(Uuid("short")).uuid_value(), std::string(16, '\0'));
  EXPECT_EQ(WrittenForm(IntValue(3)).int_value(), 3);
}

}  // namespace
