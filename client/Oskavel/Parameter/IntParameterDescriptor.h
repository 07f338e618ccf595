#pragma once
// A descriptor of integer values that the client defines itself, with a
// text converter and a storage converter (neither owned). Its range is that
// of GetMinInt and GetMaxInt: 0..0 here, wider in subclasses.
#include "Oskavel/Parameter/ParameterDescriptor.h"
#include "Oskavel/Parameter/ParameterStorageConverter.h"
#include "Oskavel/Parameter/ParameterTextConverter.h"

namespace Oskavel {

class IntParameterDescriptor : public ParameterDescriptor {
 public:
  // Null converters stand for the shared plain integer text converter and
  // the shared generic storage converter.
  IntParameterDescriptor(const std::string& name, const ParameterTextConverter* text_converter = nullptr,
                         const ParameterStorageConverter* storage_converter = nullptr);

  void SetConverters(const ParameterTextConverter* text_converter,
                     const ParameterStorageConverter* storage_converter);
  const ParameterTextConverter& GetTextConverter() const { return *text_converter_; }
  const ParameterStorageConverter& GetStorageConverter() const { return *storage_converter_; }

  // The value becomes int32: its integer reading raised to the minimum, then
  // lowered to the maximum.
  void ClipValue(VariantValue& value) const override;
  bool IsValidValue(const VariantValue& value) const override;
  ParameterType GetType() const override { return kNumericInt; }
  VariantValue ConvertTextToValue(const std::string& text) const override;
  std::string ConvertValueToText(const VariantValue& value) const override;
  std::int32_t GetMaxTextLength() const override;
  std::string GetUnitText() const override;
  VariantValue ConvertValueToStorage(const VariantValue& value) const override;
  VariantValue ConvertValueFromStorage(const VariantValue& value) const override;

 private:
  const ParameterTextConverter* text_converter_;
  const ParameterStorageConverter* storage_converter_;
};

}  // namespace Oskavel
