#pragma once
// Turns a descriptor's integer values into texts and back.
#include <cstdint>
#include <string>

namespace Oskavel {

class ParameterTextConverter {
 public:
  virtual ~ParameterTextConverter() = default;
  virtual std::string ValueToText(std::int32_t value) const = 0;
  virtual std::int32_t TextToValue(const std::string& text) const = 0;
  virtual std::int32_t GetMaxTextLength() const { return 0; }
  virtual std::string GetUnitText() const { return std::string(); }
};

}  // namespace Oskavel
