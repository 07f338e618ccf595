/*
 * Converts values between an instrument descriptor and the target descriptor shown in its place,
 * and loads and saves such remappings as records. FromRecord fixes the kind and LoadFromRecord
 * fills in the rest; FindRemapping then picks a remapping by name, and RemapToTarget and
 * RemapFromTarget convert with it, sharing Linear for the linear kind. In a table pair, from is
 * the target's value and to is the instrument's, so RemapFromTarget is a key lookup while
 * RemapToTarget has to search.
 */
#include "Oskavel/Parameter/DescriptorRemapping.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "Oskavel/Parameter/ParameterTypeTable.h"

namespace Oskavel {

std::optional<DescriptorRemapping> DescriptorRemapping::FromRecord(
    const UldaProtocolMessage::ParameterDescriptorRemapping& record) {
  RemappingKind kind;
  switch (record.transform_type()) {
    case UldaProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_LINEAR:
      kind = RemappingKind::kLinear;
      break;
    case UldaProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_TABLE:
      kind = RemappingKind::kTable;
      break;
    default:
      return std::nullopt;
  }
  DescriptorRemapping remapping(kind);
  remapping.LoadFromRecord(record);
  return remapping;
}

void DescriptorRemapping::LoadFromRecord(const UldaProtocolMessage::ParameterDescriptorRemapping& record) {
  source_name_ = record.remap_from_descriptor_name();
  target_ = ReadParameterDescriptorData(record.remap_to_descriptor());
  // Cleared before the kind is tested, so a reload never mixes old pairs with new ones.
  table_.clear();
  if (kind_ != RemappingKind::kTable) return;
  for (const auto& entry : record.transform_table()) {
    // Keyed by integer reading, so from-values with the same reading share one entry. The pairs
    // (3, 10) and (3, 20) leave just (3, 20), and the from-value kept is the first one seen.
    const std::int32_t key = ValueAsInt(entry.from());
    auto found = table_.find(key);
    if (found != table_.end()) {
      found->second.second = entry.to();  // a later pair for the same key replaces the to-value
    } else {
      table_.emplace(key, std::make_pair(entry.from(), entry.to()));
    }
  }
}

void DescriptorRemapping::SaveToRecord(UldaProtocolMessage::ParameterDescriptorRemapping* record) const {
  record->set_remap_from_descriptor_name(source_name_);
  WriteParameterDescriptorData(target_, record->mutable_remap_to_descriptor());
  record->set_transform_type(kind_ == RemappingKind::kTable
                                 ? UldaProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_TABLE
                                 : UldaProtocolMessage::ParameterDescriptorRemapping::TRANSFORM_LINEAR);
  if (kind_ != RemappingKind::kTable) return;
  // Entries are appended to those already in the record, so only a record with an empty table ends
  // up matching this one exactly.
  for (const auto& [key, pair] : table_) {
    auto* entry = record->add_transform_table();
    *entry->mutable_from() = WrittenForm(pair.first);
    *entry->mutable_to() = WrittenForm(pair.second);
  }
}

bool DescriptorRemapping::ConvertsTextAsIntegers() const {
  return target_.type != kParameterTypeString && target_.type != kParameterTypeStringList;
}

std::vector<std::pair<ProtocolValue, ProtocolValue>> DescriptorRemapping::TablePairs() const {
  std::vector<std::pair<ProtocolValue, ProtocolValue>> pairs;
  for (const auto& entry : table_) pairs.push_back(entry.second);
  return pairs;
}

ProtocolValue DescriptorRemapping::RemapToTarget(const ProtocolValue& source_min, const ProtocolValue& source_max,
                                                 const ProtocolValue& value) const {
  if (kind_ == RemappingKind::kLinear) return Linear(source_min, source_max, value, true);
  // An empty table has nothing to map through: the value stays as it is.
  if (table_.empty()) return value;
  // Several keys may share a to-value, and the lowest key wins. With pairs (0, 5) and (1, 5),
  // target value 1 goes to the instrument as 5 and comes back as 0.
  for (const auto& entry : table_) {
    if (ValuesEqual(entry.second.second, value)) return entry.second.first;
  }
  // An instrument value that no pair lists falls back to the lowest key, so the result is one of
  // the table's from-values.
  return table_.begin()->second.first;
}

ProtocolValue DescriptorRemapping::RemapFromTarget(const ProtocolValue& source_min, const ProtocolValue& source_max,
                                                   const ProtocolValue& value) const {
  if (kind_ == RemappingKind::kLinear) return Linear(source_min, source_max, value, false);
  auto found = table_.find(ValueAsInt(value));
  // Unlike the other direction, a value without a pair passes through unchanged.
  return found != table_.end() ? found->second.second : value;
}

ProtocolValue DescriptorRemapping::Linear(const ProtocolValue& source_min, const ProtocolValue& source_max,
                                          const ProtocolValue& value, bool forward) const {
  // Both directions use the same formula; only the roles of the two ranges are swapped.
  const ProtocolValue& from_min = forward ? source_min : target_.min_value;
  const ProtocolValue& from_max = forward ? source_max : target_.max_value;
  const ProtocolValue& to_min = forward ? target_.min_value : source_min;
  const ProtocolValue& to_max = forward ? target_.max_value : source_max;

  // The kind of the incoming value, not that of the target, picks float or integer arithmetic and
  // so the kind of the result.
  if (ValueIsFloat(value)) {
    const float a = ValueAsFloat(from_min), b = ValueAsFloat(from_max);
    const float c = ValueAsFloat(to_min), d = ValueAsFloat(to_max);
    // A range whose bounds are equal has no width to scale by: the result is
    // the lower bound of the range it is mapped into.
    if (a == b) return FloatValue(c);
    return FloatValue((ValueAsFloat(value) - a) / (b - a) * (d - c) + c);
  }

  const std::int64_t v = ValueAsInt(value);
  const std::int64_t a = ValueAsInt(from_min), b = ValueAsInt(from_max);
  const std::int64_t c = ValueAsInt(to_min), d = ValueAsInt(to_max);
  if (a == b) return IntValue(static_cast<std::int32_t>(c));
  // From 0..127 to 0..100, 64 gives about 50.39 and so 50; going back, 50 gives 63.5, which rounds
  // to 64. The value is not clamped to its range: 254 would give 200.
  const float scaled = static_cast<float>(v - a) / static_cast<float>(b - a) * static_cast<float>(d - c);
  // Rounded in 64 bits: the offset may exceed the 32-bit range when the lower
  // bound is far below 0.
  float rounded = std::round(scaled);
  if (std::isnan(rounded)) rounded = 0.0f;
  // The product can reach about 2^64, beyond what the cast to int64 can take. The cap of 8.0e9 is
  // wider than the whole int32 range, so a capped offset added to any c still lies outside int32
  // on the proper side and saturates as the full one would.
  rounded = std::fmax(-8.0e9f, std::fmin(8.0e9f, rounded));
  return IntValue(SaturateToInt32(c + static_cast<std::int64_t>(rounded)));
}

std::vector<DescriptorRemapping> ReadRemappingRecords(
    const google::protobuf::RepeatedPtrField<UldaProtocolMessage::ParameterDescriptorRemapping>& records) {
  std::vector<DescriptorRemapping> remappings;
  for (const auto& record : records) {
    if (auto remapping = DescriptorRemapping::FromRecord(record)) remappings.push_back(std::move(*remapping));
  }
  return remappings;
}

void WriteRemappingRecords(const std::vector<DescriptorRemapping>& remappings,
                           google::protobuf::RepeatedPtrField<UldaProtocolMessage::ParameterDescriptorRemapping>* records) {
  for (const auto& remapping : remappings) remapping.SaveToRecord(records->Add());
}

const DescriptorRemapping* FindRemapping(const std::vector<std::vector<DescriptorRemapping>>& sets,
                                         std::string_view descriptor_name) {
  for (const auto& set : sets) {
    for (const auto& remapping : set) {
      // The pointer refers to an element inside sets, so it holds only as long as those vectors
      // are not changed or destroyed.
      if (remapping.AppliesTo(descriptor_name)) return &remapping;
    }
  }
  return nullptr;
}

std::string FormatIntegerText(std::int32_t value) { return std::to_string(value); }

std::int32_t ParseIntegerText(std::string_view text) {
  // For " -12dB" the space is skipped, the sign is noted, the digits give 12 and the d ends the
  // loop, so the result is -12.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate toward the sign so that the 32-bit limits saturate exactly.
  std::int64_t magnitude = 0;
  // The negative limit is 2147483648, one more than the positive one, so that the lowest int32 can
  // be read exactly.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Clamping after each digit keeps the next multiplication by 10 well within 64 bits, however
    // long the text is.
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace Oskavel
