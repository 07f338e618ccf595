/*
 * Clips integer values on their way to and from text and storage, so the converters deal only with
 * the format and the range stays the descriptor's business. The clip comes before a converter
 * writes and after one reads. The bounds are virtual, so a subclass that changes them changes
 * these conversions too.
 */
#include "Oskavel/Parameter/IntParameterDescriptor.h"

#include <algorithm>

#include "Oskavel/Parameter/SharedParameterInstances.h"

namespace Oskavel {

IntParameterDescriptor::IntParameterDescriptor(const std::string& name,
                                               const ParameterTextConverter* text_converter,
                                               const ParameterStorageConverter* storage_converter)
    : ParameterDescriptor(name) {
  SetConverters(text_converter, storage_converter);
}

void IntParameterDescriptor::SetConverters(const ParameterTextConverter* text_converter,
                                           const ParameterStorageConverter* storage_converter) {
  // Replacing null here keeps both pointers non-null, which is why the other methods use them
  // without a check.
  text_converter_ = text_converter ? text_converter : &GetPlainIntegerTextConverter();
  storage_converter_ = storage_converter ? storage_converter : &GetGenericStorageConverter();
}

void IntParameterDescriptor::ClipValue(VariantValue& value) const {
  // A value that is not an int32 reads as 0: in a range of 1..10 a float 7.5 becomes the int32
  // value 1.
  std::int32_t v = std::max(value.AsInt(), GetMinInt());
  v = std::min(v, GetMaxInt());
  value.SetInt(v);
}

bool IntParameterDescriptor::IsValidValue(const VariantValue& value) const {
  // Nothing is converted here, so a value of another kind counts as valid whenever 0 lies in the
  // range.
  const std::int32_t v = value.AsInt();
  return v >= GetMinInt() && v <= GetMaxInt();
}

VariantValue IntParameterDescriptor::ConvertTextToValue(const std::string& text) const {
  VariantValue value = VariantValue::MakeInt(text_converter_->TextToValue(text));
  ClipValue(value);
  return value;
}

std::string IntParameterDescriptor::ConvertValueToText(const VariantValue& value) const {
  VariantValue clipped = value;
  ClipValue(clipped);
  return text_converter_->ValueToText(clipped.AsInt());
}

std::int32_t IntParameterDescriptor::GetMaxTextLength() const { return text_converter_->GetMaxTextLength(); }

std::string IntParameterDescriptor::GetUnitText() const { return text_converter_->GetUnitText(); }

VariantValue IntParameterDescriptor::ConvertValueToStorage(const VariantValue& value) const {
  VariantValue clipped = value;
  ClipValue(clipped);
  return storage_converter_->ToStorage(*this, clipped);
}

VariantValue IntParameterDescriptor::ConvertValueFromStorage(const VariantValue& value) const {
  VariantValue converted = storage_converter_->FromStorage(*this, value);
  // Clipping comes last because the converter's result may lie outside the current range.
  ClipValue(converted);
  return converted;
}

}  // namespace Oskavel
