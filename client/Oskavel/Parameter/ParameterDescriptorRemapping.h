#pragma once
// Makes one of the instrument's descriptors (the source, found by name)
// appear as another descriptor (the target), converting values between the
// two domains: linearly between the ranges or through a table of pairs.
// Remappings are built from ParameterDescriptorRemapping records, filled
// before the descriptors that use them exist, and shared.
#include <cstdint>
#include <memory>
#include <string>

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Oskavel/Parameter/DescriptorRemapping.h"
#include "Oskavel/Parameter/ParameterDescriptorStorage.h"
#include "Oskavel/Parameter/ParameterTextConverter.h"

namespace Oskavel {

class ParameterDescriptorRemapping {
 public:
  using Message = UldaProtocolMessage::ParameterDescriptorRemapping;

  // A linear remapping for transform type 0, a table remapping for 1, none
  // for any other type.
  static std::shared_ptr<ParameterDescriptorRemapping> Create(const Message& message);

  virtual ~ParameterDescriptorRemapping() = default;
  ParameterDescriptorRemapping(const ParameterDescriptorRemapping&) = delete;
  ParameterDescriptorRemapping& operator=(const ParameterDescriptorRemapping&) = delete;

  // A value of the source (the instrument's descriptor) into the target's domain.
  virtual VariantValue RemapToTarget(const ParameterDescriptor& source, const VariantValue& value) const = 0;
  // A value of the target's domain back into the source's.
  virtual VariantValue RemapFromTarget(const ParameterDescriptor& source, const VariantValue& value) const = 0;
  // What the kind adds to the record (the table); nothing for a linear one.
  virtual void WriteToMessage(Message* message) const {}
  virtual void ReadFromMessage(const Message& message) {}
  // TRANSFORM_LINEAR (0) or TRANSFORM_TABLE (1).
  virtual std::int32_t GetTransformType() const = 0;

  // The whole remapping to and from its record; loading keeps the kind.
  void SaveToMessage(Message* message) const;
  void LoadFromMessage(const Message& message);

  // The name of the source descriptor this remapping replaces.
  const std::string& GetRemapFromName() const { return rules_.source_name(); }
  const ParameterDescriptorStorage& GetTarget() const { return target_; }
  // None for a target of text or text-list kind, otherwise the shared plain
  // integer converter.
  const ParameterTextConverter* GetTextConverter() const { return text_converter_; }

 protected:
  explicit ParameterDescriptorRemapping(DescriptorRemapping rules) : rules_(std::move(rules)) {}

  const DescriptorRemapping& Rules() const { return rules_; }
  DescriptorRemapping& MutableRules() { return rules_; }
  // The source's range as protocol values, for the arithmetic.
  static ProtocolValue ToProtocol(const VariantValue& value);

 private:
  void LoadTarget(const Message& message);

  DescriptorRemapping rules_;
  ParameterDescriptorStorage target_;
  const ParameterTextConverter* text_converter_ = nullptr;
};

}  // namespace Oskavel
