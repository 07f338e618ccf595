/*
 * Converts between control positions and parameter values, through the taper if it has points and
 * linearly otherwise. For a snapped value, ControlPositionToValue turns the local slope into a
 * unit with SnapUnitForStep and rounds to it with SnapToUnit. Range differences are taken in 64
 * bits, as max - min can exceed int32.
 */
#include "Oskavel/Parameter/ControlPositionMapping.h"

#include <algorithm>
#include <cmath>

namespace Oskavel {
namespace {

bool HasTaper(const ControlMapping& mapping) { return mapping.taper && !mapping.taper->empty(); }

// 1/1001 in single precision: one thousandth of the travel, slightly less.
constexpr float kStepPerSlope = 0.000999001f;

}  // namespace

float ValueToControlPosition(const ControlMapping& mapping, const ProtocolValue& value) {
  std::int32_t v = ValueAsInt(value);
  v = std::max(v, mapping.min);
  v = std::min(v, mapping.max);
  if (HasTaper(mapping)) return mapping.taper->ValueToPosition(v);
  if (mapping.max == mapping.min) return 0.0f;
  return static_cast<float>(static_cast<std::int64_t>(v) - mapping.min) /
         static_cast<float>(static_cast<std::int64_t>(mapping.max) - mapping.min);
}

ProtocolValue ControlPositionToValue(const ControlMapping& mapping, float position, bool snap, float scale,
                                     const std::function<void(ProtocolValue&)>& clip) {
  if (std::isnan(position) || position < 0.0f) position = 0.0f;
  if (position > 1.0f) position = 1.0f;

  const std::int64_t span = static_cast<std::int64_t>(mapping.max) - mapping.min;
  float slope = static_cast<float>(span);
  ProtocolValue value;
  if (HasTaper(mapping)) {
    value = mapping.taper->PositionToValue(position, &slope);
  } else {
    const float offset = std::round(static_cast<float>(span) * position);
    value = IntValue(SaturateToInt32(static_cast<std::int64_t>(offset) + mapping.min));
  }
  if (!snap) return value;

  // With a linear range of 0 to 10000 and scale 1 the step is about 9.99, which gives unit 10, so
  // 1234 becomes 1230.
  const std::int64_t unit = SnapUnitForStep(slope * scale * kStepPerSlope);
  // Leaving the bounds alone keeps them reachable: with unit 10, a maximum of 10003 would
  // otherwise turn into 10000.
  if (unit == 1 || ValuesEqual(value, IntValue(mapping.min)) || ValuesEqual(value, IntValue(mapping.max))) {
    return value;
  }
  value = SnapToUnit(value, unit);
  if (clip) clip(value);
  return value;
}

std::int64_t SnapUnitForStep(float step) {
  // A step that is not a finite number (an infinite or NaN slope or scale)
  // has no unit to snap to.
  if (!std::isfinite(step) || !(step > 1.0f)) return 1;
  const int g = std::min(static_cast<int>(std::log10(step)), 9);
  std::int64_t h = 1;
  for (int k = 0; k < g; ++k) h *= 10;
  const float l = step / static_cast<float>(h);
  if (l <= 1.0f) return h;
  if (l <= 5.0f) return 5 * h;
  return 10 * h;
}

ProtocolValue SnapToUnit(const ProtocolValue& value, std::int64_t unit) {
  if (unit <= 1) return value;
  const std::int64_t v = ValueAsInt(value);
  std::int64_t half = unit / 2;
  // The remainder takes the sign of the dividend, so half must follow the value's sign: for -17
  // and unit 10, -22 - (-2) gives -20.
  if (ValueIsInt(value) && value.int_value() < 0) half = -half;
  const std::int64_t shifted = v + half;
  return IntValue(SaturateToInt32(shifted - shifted % unit));
}

}  // namespace Oskavel
