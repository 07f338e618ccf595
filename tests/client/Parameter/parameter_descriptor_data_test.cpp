// The client's numbering of descriptor kinds, and the descriptor record it
// reads and writes.
#include <gtest/gtest.h>

#include "Oskavel/Parameter/ParameterDescriptorData.h"
#include "Oskavel/Parameter/ParameterTypeTable.h"
#include "Oskavel/Parameter/ValueReading.h"

namespace {

using namespace Oskavel;

TEST(ParameterTypeTable, ConvertsBetweenTheClientAndTheProtocolNumbering) {
  // The index is the client's number and the entry the protocol's. They agree for 0 to 5, and the
  // last three rotate: 6 becomes 8, 7 becomes 6, 8 becomes 7. Since 6 goes to 8 one way and to 7
  // the other, a lookup in the wrong direction fails here.
  const int to_protocol[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
  for (int local = 0; local < 9; ++local) {
    EXPECT_EQ(ParameterTypeToProtocol(local), to_protocol[local]);
    EXPECT_EQ(ParameterTypeFromProtocol(to_protocol[local]), local);
  }
  // The table covers 0 to 8; a number outside it gives 0 in either direction instead of indexing
  // past the end.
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
  // A null bound reads as 0 through the integer getter, so a caller that must tell an absent bound
  // from a real 0 has to look at the value itself.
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
  // The data holds the client's number: the selector is 8 in the protocol and 6 here.
  EXPECT_EQ(data.type, 6);
  EXPECT_EQ(data.MinInt(), -64);
  EXPECT_EQ(data.ValueGroupName(1), "High");
  // Two names were added, so 2 is one past the end. Both this and a negative index give an empty
  // text.
  EXPECT_EQ(data.ValueGroupName(2), "");
  EXPECT_EQ(data.ValueGroupName(-1), "");

  UldaProtocolMessage::ParameterDescriptor written;
  WriteParameterDescriptorData(data, &written);
  record.clear_control_taper();  // kept apart from the descriptor's data
  // Comparing the serialized bytes also covers fields that no check above reads, such as the undo
  // flag and the text length.
  EXPECT_EQ(written.SerializeAsString(), record.SerializeAsString());

  // Empty texts and a zero length stay off the wire; bounds never do.
  UldaProtocolMessage::ParameterDescriptor minimal;
  WriteParameterDescriptorData(defaults, &minimal);
  EXPECT_FALSE(minimal.name().size() || minimal.unit_text().size() || minimal.max_text_length());
  EXPECT_TRUE(minimal.has_min_value() && minimal.has_max_value());
  // The empty record had no bounds, yet the written one carries explicit nulls, so this round trip
  // does not give back the same bytes.
  EXPECT_EQ(minimal.min_value().value_type_case(), UldaProtocolMessage::Value::kNullValue);
}

}  // namespace
