#pragma once
// Turns a descriptor's values into the form they are stored in, and back.
#include "Oskavel/Value/VariantValue.h"

namespace Oskavel {

class ParameterDescriptor;

class ParameterStorageConverter {
 public:
  virtual ~ParameterStorageConverter() = default;
  virtual VariantValue ToStorage(const ParameterDescriptor& descriptor, const VariantValue& value) const = 0;
  virtual VariantValue FromStorage(const ParameterDescriptor& descriptor, const VariantValue& value) const = 0;
};

}  // namespace Oskavel
