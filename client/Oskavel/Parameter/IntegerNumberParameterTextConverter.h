#pragma once
// Decimal integer texts. With kShowPlusSign = 1, values of 1 or more are
// written with a leading "+". Reading accepts leading white space and a
// sign, stops at the first non-digit, gives 0 without digits and the nearest
// 32-bit limit for a number out of range.
#include "Oskavel/Parameter/DescriptorRemapping.h"
#include "Oskavel/Parameter/ParameterTextConverter.h"

namespace Oskavel {

template <int kShowPlusSign>
class IntegerNumberParameterTextConverter : public ParameterTextConverter {
 public:
  std::string ValueToText(std::int32_t value) const override {
    if (kShowPlusSign != 0 && value >= 1) return "+" + FormatIntegerText(value);
    return FormatIntegerText(value);
  }
  std::int32_t TextToValue(const std::string& text) const override { return ParseIntegerText(text); }
};

}  // namespace Oskavel
