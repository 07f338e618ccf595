/*
 * Derives the intensity's range and scale from the source's display range and caches them in
 * UpdateRange, which has to run again after that range changes. Coarse step and unit are asked of
 * the source at each call, so the source must outlive this object.
 */
#include "Oskavel/Parameter/ModulationIntensityParameterDescriptor.h"

#include <cstdlib>

#include "Oskavel/Parameter/ValueReading.h"

namespace Oskavel {

ModulationIntensityParameterDescriptor::ModulationIntensityParameterDescriptor(
    const IntParameterDescriptor& source, const ParameterTextConverter* text_converter,
    const ParameterStorageConverter* storage_converter, std::uint32_t user_data)
    : IntParameterDescriptor(source.GetName() + " Modulation Intensity",
                             text_converter ? text_converter : &source.GetTextConverter(),
                             storage_converter ? storage_converter : &source.GetStorageConverter()),
      user_data_(user_data),
      source_(source) {
  UpdateRange();
}

void ModulationIntensityParameterDescriptor::UpdateRange() {
  const std::int64_t display_min = source_.GetDisplayMin();
  const std::int64_t display_max = source_.GetDisplayMax();
  // For a display range of -50..100 the scale is 100, the range -150..150 and the normalized ends
  // -0.5 and 1.
  const std::int64_t scale = std::max(std::llabs(display_min), std::llabs(display_max));
  scale_ = SaturateToInt32(scale);
  // A display range of 0..0 has scale 0; the reciprocal is then 0 as well, which avoids a division
  // by zero.
  reciprocal_scale_ = scale != 0 ? 1.0 / static_cast<double>(scale) : 0.0;
  max_ = SaturateToInt32(display_max - display_min);
  min_ = SaturateToInt32(display_min - display_max);
  normalized_display_min_ = static_cast<float>(static_cast<double>(display_min) * reciprocal_scale_);
  normalized_display_max_ = static_cast<float>(static_cast<double>(display_max) * reciprocal_scale_);
  // Listeners are told last, when all the cached fields agree with each other.
  NotifyListeners(&Listener::ParameterDescriptorChanged);
}

}  // namespace Oskavel
