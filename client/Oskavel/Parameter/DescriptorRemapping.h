#pragma once
// A remapping presents one of the instrument's descriptors (the source,
// matched by name) as another descriptor (the target), converting values
// linearly between the two ranges or through a table of value pairs. It is
// built from and written to a ParameterDescriptorRemapping record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Oskavel/Parameter/ParameterDescriptorData.h"
#include "Oskavel/Parameter/ValueReading.h"

namespace Oskavel {

enum class RemappingKind : std::int32_t { kLinear = 0, kTable = 1 };

class DescriptorRemapping {
 public:
  // None for a transform_type other than linear (0) or table (1).
  static std::optional<DescriptorRemapping> FromRecord(const UldaProtocolMessage::ParameterDescriptorRemapping& record);

  // Reloads name, target and table from a record, keeping the kind.
  void LoadFromRecord(const UldaProtocolMessage::ParameterDescriptorRemapping& record);

  // Name, target (created when absent), transform type and, for a table, one
  // entry per pair in ascending order of from.
  void SaveToRecord(UldaProtocolMessage::ParameterDescriptorRemapping* record) const;

  RemappingKind kind() const { return kind_; }
  const std::string& source_name() const { return source_name_; }
  const ParameterDescriptorData& target() const { return target_; }

  // Byte-for-byte, case included.
  bool AppliesTo(std::string_view descriptor_name) const { return descriptor_name == source_name_; }

  // True when the target's values turn into texts and back as plain decimal
  // integers on the client (every kind but text and text list).
  bool ConvertsTextAsIntegers() const;

  // An instrument value into the target's domain. source_min and source_max
  // are the source descriptor's bounds.
  ProtocolValue RemapToTarget(const ProtocolValue& source_min, const ProtocolValue& source_max,
                              const ProtocolValue& value) const;

  // A value of the target's domain back into the instrument's.
  ProtocolValue RemapFromTarget(const ProtocolValue& source_min, const ProtocolValue& source_max,
                                const ProtocolValue& value) const;

  // The table in key order: (from, to) pairs keyed by from's integer reading.
  std::vector<std::pair<ProtocolValue, ProtocolValue>> TablePairs() const;

 private:
  explicit DescriptorRemapping(RemappingKind kind) : kind_(kind) {}
  ProtocolValue Linear(const ProtocolValue& source_min, const ProtocolValue& source_max, const ProtocolValue& value,
                       bool forward) const;

  RemappingKind kind_;
  std::string source_name_;
  ParameterDescriptorData target_;
  std::map<std::int32_t, std::pair<ProtocolValue, ProtocolValue>> table_;
};

// A set from records, in record order; records that give no remapping are
// skipped.
std::vector<DescriptorRemapping> ReadRemappingRecords(
    const google::protobuf::RepeatedPtrField<UldaProtocolMessage::ParameterDescriptorRemapping>& records);

// Appends one record per remapping, in order.
void WriteRemappingRecords(const std::vector<DescriptorRemapping>& remappings,
                           google::protobuf::RepeatedPtrField<UldaProtocolMessage::ParameterDescriptorRemapping>* records);

// The remapping for a descriptor name: the sets are asked in the order they
// were added, each giving its first match; the first match found wins.
const DescriptorRemapping* FindRemapping(const std::vector<std::vector<DescriptorRemapping>>& sets,
                                         std::string_view descriptor_name);

// Plain decimal text of an integer value, and its reading back: leading white
// space and a sign allowed, reading stops at the first non-digit, no digits
// give 0, an out-of-range number gives the nearest 32-bit limit.
std::string FormatIntegerText(std::int32_t value);
std::int32_t ParseIntegerText(std::string_view text);

}  // namespace Oskavel
