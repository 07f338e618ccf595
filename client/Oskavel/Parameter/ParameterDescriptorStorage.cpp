/*
 * Holds the attributes of one descriptor and hands out copies of them, each getter taking the lock
 * for itself. SetFromMessage is the writer: it decodes the record first and then stores the result
 * in one locked step, while the text conversions use no stored data at all.
 */
#include "Oskavel/Parameter/ParameterDescriptorStorage.h"

#include "Oskavel/Parameter/ParameterDescriptorData.h"

namespace Oskavel {

VariantValue ParameterDescriptorStorage::GetMinValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_value_;
}

VariantValue ParameterDescriptorStorage::GetMaxValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_value_;
}

std::int32_t ParameterDescriptorStorage::GetMinInt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return min_value_.AsInt();
}

std::int32_t ParameterDescriptorStorage::GetMaxInt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_value_.AsInt();
}

bool ParameterDescriptorStorage::AllowsUndo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allows_undo_;
}

ParameterDescriptor::ParameterType ParameterDescriptorStorage::GetType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

bool ParameterDescriptorStorage::CanModulate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return can_modulate_;
}

VariantValue ParameterDescriptorStorage::ConvertTextToValue(const std::string&) const {
  return VariantValue::MakeInt(0);
}

std::string ParameterDescriptorStorage::ConvertValueToText(const VariantValue&) const { return std::string(); }

std::int32_t ParameterDescriptorStorage::GetMaxTextLength() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_text_length_;
}

std::string ParameterDescriptorStorage::GetUnitText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unit_text_;
}

std::int32_t ParameterDescriptorStorage::GetNumValueGroupNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::int32_t>(value_group_names_.size());
}

std::string ParameterDescriptorStorage::GetValueGroupName(std::int32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sign is tested before the cast, since -1 as a size_t would be a huge number. With three
  // names, indexes 0 to 2 give a name; 3 and -1 give the empty text.
  if (index < 0 || static_cast<std::size_t>(index) >= value_group_names_.size()) return std::string();
  return value_group_names_[static_cast<std::size_t>(index)];
}

void ParameterDescriptorStorage::SetFromMessage(const UldaProtocolMessage::ParameterDescriptor& message) {
  // Decoded before the lock is taken, so readers wait for the assignments alone.
  ParameterDescriptorData data = ReadParameterDescriptorData(message);
  SetName(data.name);
  // One hold of the lock covers the assignments below, but two getters called in a row may still
  // straddle an update.
  std::lock_guard<std::mutex> lock(mutex_);
  min_value_ = VariantValue::FromProtocol(data.min_value);
  max_value_ = VariantValue::FromProtocol(data.max_value);
  can_modulate_ = data.can_modulate;
  allows_undo_ = data.allows_undo;
  unit_text_ = std::move(data.unit_text);
  // The cast translates nothing: data.type has to arrive in the client's numbering already.
  type_ = static_cast<ParameterType>(data.type);
  max_text_length_ = data.max_text_length;
  value_group_names_ = std::move(data.value_group_names);
}

}  // namespace Oskavel
