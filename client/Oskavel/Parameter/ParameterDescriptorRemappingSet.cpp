/*
 * Keeps shared remappings in insertion order and finds them by a linear scan, so an earlier entry
 * hides a later one with the same source name.
 */
#include "Oskavel/Parameter/ParameterDescriptorRemappingSet.h"

#include <algorithm>

namespace Oskavel {

void ParameterDescriptorRemappingSet::Add(std::shared_ptr<ParameterDescriptorRemapping> remapping) {
  remappings_.push_back(std::move(remapping));
}

void ParameterDescriptorRemappingSet::Remove(const std::shared_ptr<ParameterDescriptorRemapping>& remapping) {
  auto found = std::find(remappings_.begin(), remappings_.end(), remapping);
  // The match is by pointer and one entry goes: a remapping added twice is still found after one
  // Remove.
  if (found != remappings_.end()) remappings_.erase(found);
}

std::shared_ptr<ParameterDescriptorRemapping> ParameterDescriptorRemappingSet::FindByName(
    const std::string& name) const {
  for (const auto& remapping : remappings_) {
    // Add accepts a null entry; it is stepped over here and when writing, though Size counts it.
    if (remapping && remapping->GetRemapFromName() == name) return remapping;
  }
  return nullptr;
}

void ParameterDescriptorRemappingSet::WriteToMessage(Messages* messages) const {
  for (const auto& remapping : remappings_) {
    if (remapping) remapping->SaveToMessage(messages->Add());
  }
}

void ParameterDescriptorRemappingSet::ReadFromMessage(const Messages& messages) {
  remappings_.clear();
  for (const auto& message : messages) {
    if (auto remapping = ParameterDescriptorRemapping::Create(message)) remappings_.push_back(std::move(remapping));
  }
}

}  // namespace Oskavel
