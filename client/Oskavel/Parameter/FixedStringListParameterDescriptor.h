#pragma once
// A descriptor whose values index a fixed list of texts (not owned).
#include "Oskavel/Parameter/BasicParameterDescriptor.h"

namespace Oskavel {

class FixedStringListParameterDescriptor : public BasicParameterDescriptor {
 public:
  // Range min..count - 1, kind string list, the plain integer text
  // converter; a null storage converter stands for the generic one. With
  // intensity, it owns a modulation-intensity descriptor.
  FixedStringListParameterDescriptor(const std::string& name, const char* const* value_texts, std::int32_t count,
                                     const ParameterStorageConverter* storage_converter, bool with_intensity,
                                     std::int32_t min);

  // The index of the first text equal to the given one, byte for byte; 0
  // when none is. Not clipped.
  VariantValue ConvertTextToValue(const std::string& text) const override;
  // The text at the value's integer reading; the empty text outside the list.
  std::string ConvertValueToText(const VariantValue& value) const override;
  // The length in bytes of the longest text.
  std::int32_t GetMaxTextLength() const override { return longest_length_; }

 private:
  const char* const* value_texts_;
  std::int32_t count_;
  std::int32_t longest_length_ = 0;
};

}  // namespace Oskavel
