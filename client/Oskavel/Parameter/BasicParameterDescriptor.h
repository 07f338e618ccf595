#pragma once
// An integer descriptor with its own range and kind, and optionally a
// modulation-intensity descriptor that it owns.
#include <memory>

#include "Oskavel/Parameter/IntParameterDescriptor.h"

namespace Oskavel {

class ModulationIntensityParameterDescriptor;

class BasicParameterDescriptor : public IntParameterDescriptor {
 public:
  BasicParameterDescriptor(const std::string& name, std::int32_t min, std::int32_t max, ParameterType type,
                           const ParameterTextConverter* text_converter = nullptr,
                           const ParameterStorageConverter* storage_converter = nullptr);
  // Deletes the intensity descriptor before this descriptor's listeners
  // hear of its own deletion.
  ~BasicParameterDescriptor() override;

  std::int32_t GetMinInt() const override { return min_; }
  std::int32_t GetMaxInt() const override { return max_; }
  ParameterType GetType() const override { return type_; }
  // True exactly when there is an intensity descriptor.
  bool CanModulate() const override { return intensity_ != nullptr; }
  ParameterDescriptor* GetModulationIntensityDescriptor() const override;

 protected:
  // Makes the intensity descriptor of this one (user data 0) with the
  // shared plain integer and generic converters.
  void CreateModulationIntensityDescriptor();

 private:
  std::int32_t min_;
  std::int32_t max_;
  std::unique_ptr<ModulationIntensityParameterDescriptor> intensity_;
  ParameterType type_;
};

}  // namespace Oskavel
