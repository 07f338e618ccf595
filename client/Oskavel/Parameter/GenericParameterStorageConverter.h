/*
 * Both directions return the argument without consulting the descriptor, so any clipping has to
 * happen in the descriptor that calls the converter.
 */
#pragma once
// Values are stored as they are.
#include "Oskavel/Parameter/ParameterStorageConverter.h"

namespace Oskavel {

class GenericParameterStorageConverter : public ParameterStorageConverter {
 public:
  VariantValue ToStorage(const ParameterDescriptor&, const VariantValue& value) const override { return value; }
  VariantValue FromStorage(const ParameterDescriptor&, const VariantValue& value) const override { return value; }
};

}  // namespace Oskavel
