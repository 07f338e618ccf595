/*
 * Turns a value into its protocol form, has the rules look it up in the pair table and turns the
 * answer back. The class has no state of its own: the pairs live in the rules of the base class.
 */
#include "Oskavel/Parameter/ParameterDescriptorTableRemapping.h"

namespace Oskavel {

VariantValue ParameterDescriptorTableRemapping::RemapToTarget(const ParameterDescriptor&,
                                                              const VariantValue& value) const {
  // The table ignores the source's range.
  const ProtocolValue none;
  // Pairs sharing a to do not survive a round trip: with (1, 10) and (2, 10), 2 maps to 10 but 10
  // maps back to 1.
  return VariantValue::FromProtocol(Rules().RemapToTarget(none, none, ToProtocol(value)));
}

VariantValue ParameterDescriptorTableRemapping::RemapFromTarget(const ParameterDescriptor&,
                                                                const VariantValue& value) const {
  const ProtocolValue none;
  return VariantValue::FromProtocol(Rules().RemapFromTarget(none, none, ToProtocol(value)));
}

void ParameterDescriptorTableRemapping::WriteToMessage(Message* message) const {
  for (const auto& [from, to] : Rules().TablePairs()) {
    auto* entry = message->add_transform_table();
    *entry->mutable_from() = WrittenForm(from);
    *entry->mutable_to() = WrittenForm(to);
  }
}

void ParameterDescriptorTableRemapping::ReadFromMessage(const Message& message) {
  MutableRules().LoadFromRecord(message);
}

}  // namespace Oskavel
