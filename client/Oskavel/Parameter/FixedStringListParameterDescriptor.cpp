/*
 * Treats a parameter value as an index into the caller's array of C strings. The constructor
 * measures the texts once, while both conversions go back to the same array, so it must outlive
 * the descriptor.
 */
#include "Oskavel/Parameter/FixedStringListParameterDescriptor.h"

#include <algorithm>
#include <cstring>

#include "Oskavel/Parameter/ValueReading.h"

namespace Oskavel {

// The maximum is worked out in 64 bits, so that taking 1 from the smallest count cannot overflow.
FixedStringListParameterDescriptor::FixedStringListParameterDescriptor(
    const std::string& name, const char* const* value_texts, std::int32_t count,
    const ParameterStorageConverter* storage_converter, bool with_intensity, std::int32_t min)
    : BasicParameterDescriptor(name, min, SaturateToInt32(std::int64_t{count} - 1), kStringList, nullptr,
                               storage_converter),
      value_texts_(value_texts),
      count_(value_texts ? count : 0) {
  // A null array has set count_ to 0, so neither this loop nor the conversions touch it.
  for (std::int32_t i = 0; i < count_; ++i) {
    const std::size_t length = value_texts_[i] ? std::strlen(value_texts_[i]) : 0;
    longest_length_ = std::max(longest_length_, static_cast<std::int32_t>(length));
  }
  if (with_intensity) CreateModulationIntensityDescriptor();
}

VariantValue FixedStringListParameterDescriptor::ConvertTextToValue(const std::string& text) const {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (value_texts_[i] && text == value_texts_[i]) return VariantValue::MakeInt(i);
  }
  return VariantValue::MakeInt(0);
}

std::string FixedStringListParameterDescriptor::ConvertValueToText(const VariantValue& value) const {
  const std::int32_t index = value.AsInt();
  // A null entry gives the empty text too, because building a std::string from a null pointer is
  // undefined.
  if (index < 0 || index >= count_ || !value_texts_[index]) return std::string();
  return value_texts_[index];
}

}  // namespace Oskavel
