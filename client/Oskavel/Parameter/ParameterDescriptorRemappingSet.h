#pragma once
// An ordered list of shared remappings, searched by the name of the
// descriptor they replace. Filled before the descriptors that use it exist.
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "Oskavel/Parameter/ParameterDescriptorRemapping.h"

namespace Oskavel {

class ParameterDescriptorRemappingSet {
 public:
  using Messages = google::protobuf::RepeatedPtrField<ParameterDescriptorRemapping::Message>;

  // Appends, without checking for duplicates.
  void Add(std::shared_ptr<ParameterDescriptorRemapping> remapping);
  // Erases the entry holding that remapping, if any.
  void Remove(const std::shared_ptr<ParameterDescriptorRemapping>& remapping);
  // The first remapping whose source name equals the name byte for byte.
  std::shared_ptr<ParameterDescriptorRemapping> FindByName(const std::string& name) const;

  // Appends one record per remapping, in order.
  void WriteToMessage(Messages* messages) const;
  // Replaces the set by the records' remappings, in order, skipping records
  // that give none.
  void ReadFromMessage(const Messages& messages);

  std::size_t Size() const { return remappings_.size(); }

 private:
  std::vector<std::shared_ptr<ParameterDescriptorRemapping>> remappings_;
};

}  // namespace Oskavel
