/*
 * Keeps an integer parameter's range and kind, and owns its optional modulation-intensity
 * descriptor. There is none after construction; CreateModulationIntensityDescriptor builds it from
 * this object.
 */
#include "Oskavel/Parameter/BasicParameterDescriptor.h"

#include "Oskavel/Parameter/ModulationIntensityParameterDescriptor.h"
#include "Oskavel/Parameter/SharedParameterInstances.h"

namespace Oskavel {

BasicParameterDescriptor::BasicParameterDescriptor(const std::string& name, std::int32_t min, std::int32_t max,
                                                   ParameterType type,
                                                   const ParameterTextConverter* text_converter,
                                                   const ParameterStorageConverter* storage_converter)
    : IntParameterDescriptor(name, text_converter, storage_converter), min_(min), max_(max), type_(type) {}

// reset() clears the pointer before deleting, so CanModulate already gives false while the
// intensity descriptor is being destroyed.
BasicParameterDescriptor::~BasicParameterDescriptor() { intensity_.reset(); }

ParameterDescriptor* BasicParameterDescriptor::GetModulationIntensityDescriptor() const { return intensity_.get(); }

void BasicParameterDescriptor::CreateModulationIntensityDescriptor() {
  // A repeated call builds the new descriptor first and then deletes the earlier one.
  intensity_ = std::make_unique<ModulationIntensityParameterDescriptor>(*this, nullptr, nullptr, 0);
  intensity_->SetConverters(&GetPlainIntegerTextConverter(), &GetGenericStorageConverter());
}

}  // namespace Oskavel
