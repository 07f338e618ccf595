/*
 * Copies descriptor fields between a protobuf record and a plain struct, translating the kind's
 * number in each direction. Writing does not clear the record first: skipped fields keep what they
 * held and group names add up, so an exact copy needs an empty record.
 */
#include "Oskavel/Parameter/ParameterDescriptorData.h"

#include "Oskavel/Parameter/ParameterTypeTable.h"

namespace Oskavel {

std::string ParameterDescriptorData::ValueGroupName(std::int32_t index) const {
  // With two names, 0 and 1 give a name while -1 and 2 give the empty text.
  if (index < 0 || static_cast<std::size_t>(index) >= value_group_names.size()) return std::string();
  return value_group_names[static_cast<std::size_t>(index)];
}

ParameterDescriptorData ReadParameterDescriptorData(const UldaProtocolMessage::ParameterDescriptor& record) {
  ParameterDescriptorData data;
  data.name = record.name();
  data.min_value = record.min_value();
  data.max_value = record.max_value();
  data.can_modulate = record.can_modulate();
  data.allows_undo = record.allow_undo();
  data.unit_text = record.unit_text();
  // A kind that the table lacks becomes 0, so writing the data back does not restore the original
  // number.
  data.type = ParameterTypeFromProtocol(record.type());
  data.max_text_length = record.max_text_length();
  data.value_group_names.assign(record.value_group_name().begin(), record.value_group_name().end());
  return data;
}

void WriteParameterDescriptorData(const ParameterDescriptorData& data,
                                  UldaProtocolMessage::ParameterDescriptor* record) {
  if (!data.name.empty()) record->set_name(data.name);
  *record->mutable_min_value() = WrittenForm(data.min_value);
  *record->mutable_max_value() = WrittenForm(data.max_value);
  record->set_can_modulate(data.can_modulate);
  record->set_allow_undo(data.allows_undo);
  record->set_type(static_cast<UldaProtocolMessage::ParameterDescriptor::Type>(ParameterTypeToProtocol(data.type)));
  if (!data.unit_text.empty()) record->set_unit_text(data.unit_text);
  // A length of 0 is left out, so it cannot reset a length already in the record.
  if (data.max_text_length != 0) record->set_max_text_length(data.max_text_length);
  for (const auto& group : data.value_group_names) record->add_value_group_name(group);
}

}  // namespace Oskavel
