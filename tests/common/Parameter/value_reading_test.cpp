// Equality and integer reading of protocol values, and the kind table.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/ParameterDescriptorData.h"
#include "Oskavel/Parameter/ParameterTypeTable.h"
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
ProtocolValue Uuid(const std::string& s) {
  ProtocolValue value;
  value.set_uuid_value(s);
  return value;
}

TEST(ValueReading, EqualityIsSameKindAndSameContent) {
  ProtocolValue unset;
  ProtocolValue null_five;
  null_five.set_null_value(5);
  const float nan = std::numeric_limits<float>::quiet_NaN();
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
    EXPECT_EQ(ValuesEqual(c.b, c.a), c.equal);
  }
}

TEST(ValueReading, IntegerReadingCountsOtherKindsAsZero) {
  EXPECT_EQ(ValueAsInt(IntValue(-7)), -7);
  EXPECT_EQ(ValueAsInt(Int64(7)), 0);
  EXPECT_EQ(ValueAsInt(FloatValue(3.0f)), 0);
  EXPECT_EQ(ValueAsInt(Text("12")), 0);
  EXPECT_EQ(ValueAsFloat(IntValue(3)), 0.0f);

  EXPECT_EQ(RoundToInt32(113.5f), 114);
  EXPECT_EQ(RoundToInt32(-113.5f), -114);
  EXPECT_EQ(RoundToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(RoundToInt32(1e20f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(RoundToInt32(-1e20f), std::numeric_limits<std::int32_t>::min());
}

TEST(ValueReading, WrittenFormNeverLeavesAValueEmpty) {
  ProtocolValue unset;
  EXPECT_EQ(WrittenForm(unset).SerializeAsString(), std::string("\x08\x00", 2));
  EXPECT_EQ(WrittenForm(Uuid("short")).uuid_value(), std::string(16, '\0'));
  EXPECT_EQ(WrittenForm(IntValue(3)).int_value(), 3);
}

TEST(ParameterTypeTable, ConvertsBetweenTheClientAndTheProtocolNumbering) {
  const int to_protocol[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
  for (int local = 0; local < 9; ++local) {
    EXPECT_EQ(ParameterTypeToProtocol(local), to_protocol[local]);
    EXPECT_EQ(ParameterTypeFromProtocol(to_protocol[local]), local);
  }
  EXPECT_EQ(ParameterTypeFromProtocol(9), 0);
  EXPECT_EQ(ParameterTypeFromProtocol(-1), 0);
  EXPECT_EQ(ParameterTypeToProtocol(9), 0);
}

TEST(ParameterDescriptorData, ReadsARecordAndWritesItBack) {
  UldaProtocolMessage::ParameterDescriptor empty;
  const ParameterDescriptorData defaults = ReadParameterDescriptorData(empty);
  EXPECT_TRUE(defaults.name.empty());
  EXPECT_EQ(defaults.type, 0);
  EXPECT_TRUE(ValuesEqual(defaults.min_value, NullValue()));
  EXPECT_EQ(defaults.MaxInt(), 0);
  EXPECT_FALSE(defaults.can_modulate || defaults.allows_undo);
  EXPECT_EQ(defaults.ValueGroupName(0), "");

  UldaProtocolMessage::ParameterDescriptor record;
  record.set_name("Cutoff");
  record.set_type(UldaProtocolMessage::ParameterDescriptor::MULTISAMPLE_SELECTOR);
  record.set_allow_undo(true);
  record.mutable_min_value()->set_int_value(-64);
  record.mutable_max_value()->set_int_value(63);
  record.set_max_text_length(5);
  record.add_value_group_name("Low");
  record.add_value_group_name("High");
  record.mutable_control_taper()->mutable_piecewise_linear();

  const ParameterDescriptorData data = ReadParameterDescriptorData(record);
  EXPECT_EQ(data.type, 6);
  EXPECT_EQ(data.MinInt(), -64);
  EXPECT_EQ(data.ValueGroupName(1), "High");
  EXPECT_EQ(data.ValueGroupName(2), "");
  EXPECT_EQ(data.ValueGroupName(-1), "");

  UldaProtocolMessage::ParameterDescriptor written;
  WriteParameterDescriptorData(data, &written);
  record.clear_control_taper();  // kept apart from the descriptor's data
  EXPECT_EQ(written.SerializeAsString(), record.SerializeAsString());

  // Empty texts and a zero length stay off the wire; bounds never do.
  UldaProtocolMessage::ParameterDescriptor minimal;
  WriteParameterDescriptorData(defaults, &minimal);
  EXPECT_FALSE(minimal.name().size() || minimal.unit_text().size() || minimal.max_text_length());
  EXPECT_TRUE(minimal.has_min_value() && minimal.has_max_value());
  EXPECT_EQ(minimal.min_value().value_type_case(), UldaProtocolMessage::Value::kNullValue);
}

}  // namespace
