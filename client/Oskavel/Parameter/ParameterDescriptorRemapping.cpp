/*
 * Builds a linear or table remapping from a record and keeps its rules, target descriptor and text
 * converter in step. Creation and reloading both take the rules first and then call LoadTarget for
 * the other two. Saving writes from the rules alone.
 */
#include "Oskavel/Parameter/ParameterDescriptorRemapping.h"

#include "Oskavel/Parameter/ParameterDescriptorLinearRemapping.h"
#include "Oskavel/Parameter/ParameterDescriptorTableRemapping.h"
#include "Oskavel/Parameter/SharedParameterInstances.h"

namespace Oskavel {

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemapping::Create(const Message& message) {
  std::optional<DescriptorRemapping> rules = DescriptorRemapping::FromRecord(message);
  // Without rules there is no object, so callers must test the result for null.
  if (!rules) return nullptr;
  std::shared_ptr<ParameterDescriptorRemapping> remapping;
  // The kind is read before the rules are moved into the new object, after which they must not be
  // used here.
  if (rules->kind() == RemappingKind::kTable) {
    remapping = std::make_shared<ParameterDescriptorTableRemapping>(std::move(*rules));
  } else {
    remapping = std::make_shared<ParameterDescriptorLinearRemapping>(std::move(*rules));
  }
  remapping->LoadTarget(message);
  return remapping;
}

void ParameterDescriptorRemapping::LoadFromMessage(const Message& message) {
  rules_.LoadFromRecord(message);
  LoadTarget(message);
}

void ParameterDescriptorRemapping::LoadTarget(const Message& message) {
  target_.SetFromMessage(message.remap_to_descriptor());
  // This choice depends on rules_, so they must already hold the same record.
  text_converter_ = rules_.ConvertsTextAsIntegers() ? &GetPlainIntegerTextConverter() : nullptr;
}

void ParameterDescriptorRemapping::SaveToMessage(Message* message) const { rules_.SaveToRecord(message); }

ProtocolValue ParameterDescriptorRemapping::ToProtocol(const VariantValue& value) {
  ProtocolValue message;
  value.ToMessage(&message);
  return message;
}

}  // namespace Oskavel
