/*
 * Turns the value and the source's current range into protocol values, lets the stored rules do
 * the arithmetic in the direction asked for, and converts the result back.
 */
#include "Oskavel/Parameter/ParameterDescriptorLinearRemapping.h"

namespace Oskavel {

VariantValue ParameterDescriptorLinearRemapping::Transform(const ParameterDescriptor& source,
                                                           const VariantValue& value, bool forward) const {
  const ProtocolValue min = ToProtocol(source.GetMinValue());
  const ProtocolValue max = ToProtocol(source.GetMaxValue());
  const ProtocolValue v = ToProtocol(value);
  return VariantValue::FromProtocol(forward ? Rules().RemapToTarget(min, max, v) : Rules().RemapFromTarget(min, max, v));
}

}  // namespace Oskavel
