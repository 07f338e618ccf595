#pragma once
// The instrument's parameter descriptors: what kind of value a parameter
// takes, its range, unit, texts, value groups and control taper, and the
// conversions between values and texts. Objects name their descriptor by id
// in their digest; the parameter-descriptor service answers by that id.
//
// The instrument's descriptors have no associated root object and no
// modulation sources, and values are stored as they are.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "emulator/Base/IdSpace.h"
#include "emulator/Base/NotificationBuilders.h"

namespace emulator {

using DescriptorId = std::int64_t;
using Value = UldaProtocolMessage::Value;
using QueryResult = UldaProtocolMessage::QueryResult;
using DescriptorType = UldaProtocolMessage::ParameterDescriptor::Type;

struct DescriptorDefinition {
  // Name, type, range, unit, maximum text length, flags, taper and value
  // group names as the digest carries them.
  UldaProtocolMessage::ParameterDescriptor record;
  // String lists and toggles: entry i is the text of the value min + i.
  std::vector<std::string> string_list;
  // Value v (the value itself, not its distance from min) is in group
  // value_groups[v]; values outside the table are in group 0.
  std::vector<std::int32_t> value_groups;
  // When not empty, the only valid values.
  std::vector<Value> valid_values;
  std::vector<std::int32_t> associated_database_types;
  // Digits after the point in the texts of float values.
  std::int32_t decimals = 1;
  // Text of the row id 0 (nothing selected) for database selectors.
  std::string none_text = "None";
};

// Builders for the kinds the instrument uses. Integer kinds carry int_value
// bounds, floats float_value bounds, database selectors int_64_value bounds.
DescriptorDefinition IntParameter(const std::string& name, std::int32_t min, std::int32_t max,
                                     const std::string& unit = "");
DescriptorDefinition FloatParameter(const std::string& name, float min, float max, const std::string& unit,
                                       std::int32_t decimals);
DescriptorDefinition ListParameter(const std::string& name, std::int32_t min, std::vector<std::string> texts);
DescriptorDefinition ToggleParameter(const std::string& name);
DescriptorDefinition TextParameter(const std::string& name, std::int32_t max_length);
DescriptorDefinition RowSelectorParameter(const std::string& name, std::vector<std::int32_t> database_types);
// Appends a piecewise-linear control taper break point (integer value).
void AddTaperPoint(DescriptorDefinition& definition, float position, std::int32_t value);

class ParameterDescriptorEngine {
 public:
  // Descriptor ids come from `ids`, which the object tree built on this
  // engine shares: a descriptor's id is never an object's.
  explicit ParameterDescriptorEngine(std::shared_ptr<IdSpace> ids = std::make_shared<IdSpace>());

  const std::shared_ptr<IdSpace>& ids() const { return ids_; }

  // The name of a database row (a performance, a program, a set list), for
  // the texts of database selectors. Called with the object tree's lock held:
  // it must not call back into the object tree.
  using RowNameResolver = std::function<std::optional<std::string>(std::int64_t row_id)>;
  // The database type of a row, or -1 when there is no such row; the same
  // rules as for RowNameResolver.
  using RowTypeResolver = std::function<int(std::int64_t row_id)>;

  // Registers a descriptor and gives its id. Descriptors do not change once
  // registered.
  DescriptorId Add(DescriptorDefinition definition);
  void SetRowNameResolver(RowNameResolver resolver);
  void SetRowTypeResolver(RowTypeResolver resolver);
  std::shared_ptr<const DescriptorDefinition> Find(DescriptorId id) const;

  // The value in the descriptor's domain: the kind must be the descriptor's
  // (RESULT_WRONG_PARAMETER otherwise, also for a NaN or a text holding a NUL
  // character); numbers are clamped into the range, texts cut to the
  // maximum length. A database selector takes 0 (none) or a row that exists
  // and is of one of its types (with a row type resolver; otherwise
  // RESULT_WRONG_PARAMETER). RESULT_NO_OBJECT for an unknown id.
  QueryResult Clip(DescriptorId id, const Value& value, Value* clipped) const;
  // The display text of a value (without the unit); "Invalid" when the value
  // does not belong to the descriptor.
  std::string Text(DescriptorId id, const Value& value) const;
  // The value moved by `steps` (negative: down) and clipped: integers by 1,
  // or coarse by a 16th of the range (at least 1); list entries by one entry
  // either way; floats by one unit of the last shown digit, coarse by ten.
  // Row selectors and texts have no steps (RESULT_WRONG_PARAMETER).
  QueryResult OffsetBySteps(DescriptorId id, const Value& value, std::int32_t steps, bool coarse,
                            Value* moved) const;

  // ParameterDescriptorService. Every request names its descriptor by id; an
  // unknown id gives RESULT_NO_OBJECT.
  Notifications GetDigest(const UldaProtocolMessage::GetParameterDescriptorDigestRequest& request,
                          UldaProtocolMessage::GetParameterDescriptorDigestResponse* response) const;
  Notifications GetMultipleDigests(const UldaProtocolMessage::GetParameterDescriptorMultipleDigestsRequest& request,
                                   UldaProtocolMessage::GetParameterDescriptorMultipleDigestsResponse* response) const;
  Notifications IsValidValue(const UldaProtocolMessage::IsValidValueRequest& request,
                             UldaProtocolMessage::IsValidValueResponse* response) const;
  Notifications ClipValue(const UldaProtocolMessage::ClipValueRequest& request,
                          UldaProtocolMessage::ClipValueResponse* response) const;
  Notifications ConvertValueToText(const UldaProtocolMessage::ConvertValueToTextRequest& request,
                                   UldaProtocolMessage::ConvertValueToTextResponse* response) const;
  Notifications ConvertTextToValue(const UldaProtocolMessage::ConvertTextToValueRequest& request,
                                   UldaProtocolMessage::ConvertTextToValueResponse* response) const;
  Notifications GetValueGroup(const UldaProtocolMessage::GetValueGroupRequest& request,
                              UldaProtocolMessage::GetValueGroupResponse* response) const;
  // No object is the leaf of a root here: is_leaf is false.
  Notifications IsAssociatedLeafObject(const UldaProtocolMessage::IsAssociatedLeafObjectRequest& request,
                                       UldaProtocolMessage::IsAssociatedLeafObjectResponse* response) const;
  // No source is known: object id 0.
  Notifications GetModulationSourceObject(const UldaProtocolMessage::GetModulationSourceObjectRequest& request,
                                          UldaProtocolMessage::GetModulationSourceObjectResponse* response) const;
  // The stored form of a value is the value itself; a value that does not
  // belong to the descriptor gives RESULT_WRONG_PARAMETER.
  Notifications ConvertValueToStorage(const UldaProtocolMessage::ConvertValueToStorageRequest& request,
                                      UldaProtocolMessage::ConvertValueToStorageResponse* response) const;
  Notifications ConvertValueFromStorage(const UldaProtocolMessage::ConvertValueFromStorageRequest& request,
                                        UldaProtocolMessage::ConvertValueFromStorageResponse* response) const;

  static constexpr int kMaxDigestsPerRequest = 1024;

 private:
  void FillDigest(DescriptorId id, UldaProtocolMessage::GetParameterDescriptorDigestResponse* digest) const;
  std::string TextOf(const DescriptorDefinition& definition, const Value& value) const;

  mutable std::shared_mutex mutex_;
  std::map<DescriptorId, std::shared_ptr<const DescriptorDefinition>> descriptors_;
  const std::shared_ptr<IdSpace> ids_;
  RowNameResolver row_name_;
  RowTypeResolver row_type_;
};

}  // namespace emulator
