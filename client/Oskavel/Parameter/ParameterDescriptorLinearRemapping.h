#pragma once
// Maps values linearly between the source's range and the target's: floats
// without rounding, other values by their integer reading, rounded half
// away from zero. A range whose ends are equal maps everything onto the
// lower end of the range mapped into.
#include "Oskavel/Parameter/ParameterDescriptorRemapping.h"

namespace Oskavel {

class ParameterDescriptorLinearRemapping : public ParameterDescriptorRemapping {
 public:
  explicit ParameterDescriptorLinearRemapping(DescriptorRemapping rules)
      : ParameterDescriptorRemapping(std::move(rules)) {}

  VariantValue RemapToTarget(const ParameterDescriptor& source, const VariantValue& value) const override {
    return Transform(source, value, true);
  }
  VariantValue RemapFromTarget(const ParameterDescriptor& source, const VariantValue& value) const override {
    return Transform(source, value, false);
  }
  std::int32_t GetTransformType() const override { return Message::TRANSFORM_LINEAR; }

  virtual VariantValue Transform(const ParameterDescriptor& source, const VariantValue& value, bool forward) const;
};

}  // namespace Oskavel
