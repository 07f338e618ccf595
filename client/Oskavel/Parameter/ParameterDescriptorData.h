#pragma once
// The fields of a ParameterDescriptor record as the client keeps them: kind
// in the client's numbering, range bounds whole, flags, texts and value-group
// names. The record's control taper is not part of it (see ControlTaperCurve).
#include <cstdint>
#include <string>
#include <vector>

#include "Oskavel/Parameter/ValueReading.h"
#include "Parameter/ParameterDescriptor.pb.h"

namespace Oskavel {

struct ParameterDescriptorData {
  std::string name;
  std::int32_t type = 0;  // the client's kind (ParameterTypeTable.h)
  ProtocolValue min_value;  // an absent bound is a value without a kind: null
  ProtocolValue max_value;
  std::int32_t max_text_length = 0;
  bool can_modulate = false;
  bool allows_undo = false;
  std::string unit_text;
  std::vector<std::string> value_group_names;

  std::int32_t MinInt() const { return ValueAsInt(min_value); }
  std::int32_t MaxInt() const { return ValueAsInt(max_value); }
  // The name at index, or the empty text outside the list.
  std::string ValueGroupName(std::int32_t index) const;
};

ParameterDescriptorData ReadParameterDescriptorData(const UldaProtocolMessage::ParameterDescriptor& record);

// Fills a record in place: name and unit text only when not empty, both
// bounds always (a bound without a kind as null_value 0), the two flags, the
// kind in the protocol's numbering, the maximum text length only when not 0,
// and the value-group names appended in order.
void WriteParameterDescriptorData(const ParameterDescriptorData& data,
                                  UldaProtocolMessage::ParameterDescriptor* record);

}  // namespace Oskavel
