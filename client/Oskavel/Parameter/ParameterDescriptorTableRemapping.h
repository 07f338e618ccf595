#pragma once
// Maps values through a table of (from, to) pairs keyed by the integer
// reading of from; a later pair with the same key replaces the earlier one.
#include "Oskavel/Parameter/ParameterDescriptorRemapping.h"

namespace Oskavel {

class ParameterDescriptorTableRemapping : public ParameterDescriptorRemapping {
 public:
  explicit ParameterDescriptorTableRemapping(DescriptorRemapping rules)
      : ParameterDescriptorRemapping(std::move(rules)) {}

  // The from of the first pair (in key order) whose to equals the value;
  // without such a pair, the first pair's from; with an empty table the
  // value itself.
  VariantValue RemapToTarget(const ParameterDescriptor& source, const VariantValue& value) const override;
  // The to of the pair keyed by the value's integer reading; the value
  // itself when there is none.
  VariantValue RemapFromTarget(const ParameterDescriptor& source, const VariantValue& value) const override;
  // Appends one transform_table entry per pair, in key order.
  void WriteToMessage(Message* message) const override;
  // Reads the table (and the rest of the record) again.
  void ReadFromMessage(const Message& message) override;
  std::int32_t GetTransformType() const override { return Message::TRANSFORM_TABLE; }
};

}  // namespace Oskavel
