#pragma once
// A descriptor that holds the data of one protocol ParameterDescriptor
// record. Its data may be replaced (SetFromMessage) on one thread while
// others read it: every read takes a copy under the storage's lock.
#include <mutex>
#include <string>
#include <vector>

#include "Oskavel/Parameter/ParameterDescriptor.h"

namespace Oskavel {

class ParameterDescriptorStorage : public ParameterDescriptor {
 public:
  ParameterDescriptorStorage() = default;

  VariantValue GetMinValue() const override;
  VariantValue GetMaxValue() const override;
  std::int32_t GetMinInt() const override;
  std::int32_t GetMaxInt() const override;
  bool AllowsUndo() const override;
  ParameterType GetType() const override;
  bool CanModulate() const override;
  // Texts are the remote side's to convert: every text gives int32 0 and
  // every value the empty text.
  VariantValue ConvertTextToValue(const std::string& text) const override;
  std::string ConvertValueToText(const VariantValue& value) const override;
  std::int32_t GetMaxTextLength() const override;
  std::string GetUnitText() const override;
  std::int32_t GetNumValueGroupNames() const override;
  // The empty text for an index outside the list.
  std::string GetValueGroupName(std::int32_t index) const override;

  // Takes name, range, flags, unit, type (0 for a type the table lacks),
  // maximum text length and value-group names from the record; an absent
  // bound reads as null. The record's control taper is not kept.
  virtual void SetFromMessage(const UldaProtocolMessage::ParameterDescriptor& message);

 private:
  mutable std::mutex mutex_;
  ParameterType type_ = kNumericInt;
  VariantValue min_value_;
  VariantValue max_value_;
  std::int32_t max_text_length_ = 0;
  bool can_modulate_ = false;
  bool allows_undo_ = false;
  std::string unit_text_;
  std::vector<std::string> value_group_names_;
};

}  // namespace Oskavel
