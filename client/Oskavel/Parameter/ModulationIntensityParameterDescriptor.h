#pragma once
// The descriptor of the modulation intensity of another (integer)
// descriptor: a range symmetric around 0 spanning the source's display
// range, with the source's coarse step and unit.
#include <cstdint>

#include "Oskavel/Parameter/IntParameterDescriptor.h"

namespace Oskavel {

class ModulationIntensityParameterDescriptor : public IntParameterDescriptor {
 public:
  // Null converters stand for the source's converters. The name is the
  // source's followed by " Modulation Intensity".
  ModulationIntensityParameterDescriptor(const IntParameterDescriptor& source,
                                         const ParameterTextConverter* text_converter,
                                         const ParameterStorageConverter* storage_converter,
                                         std::uint32_t user_data);

  std::int32_t GetMinInt() const override { return min_; }
  std::int32_t GetMaxInt() const override { return max_; }
  std::int32_t GetCoarseStep() const override { return source_.GetCoarseStep(); }
  std::string GetUnitText() const override { return source_.GetUnitText(); }
  virtual std::uint32_t GetUserData() const { return user_data_; }

  // Recomputes range and scale from the source's display range and tells
  // the listeners. Differences saturate at the 32-bit limits.
  void UpdateRange();

  std::int32_t GetScale() const { return scale_; }
  double GetReciprocalScale() const { return reciprocal_scale_; }
  float GetNormalizedDisplayMin() const { return normalized_display_min_; }
  float GetNormalizedDisplayMax() const { return normalized_display_max_; }

 private:
  std::int32_t min_ = 0;
  std::int32_t max_ = 0;
  std::uint32_t user_data_;
  const IntParameterDescriptor& source_;
  std::int32_t scale_ = 0;
  double reciprocal_scale_ = 0.0;
  float normalized_display_min_ = 0.0f;
  float normalized_display_max_ = 0.0f;
};

}  // namespace Oskavel
