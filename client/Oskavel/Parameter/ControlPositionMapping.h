#pragma once
// Control positions (0..1 along a fader's or knob's travel) and parameter
// values, for a descriptor with an integer range and an optional taper.
#include <cstdint>
#include <functional>

#include "Oskavel/Parameter/ControlTaperCurve.h"
#include "Oskavel/Parameter/ValueReading.h"

namespace Oskavel {

// What the control arithmetic reads of a descriptor: the integer readings of
// its minimum and maximum and its taper. A null or empty taper means linear
// mapping over the range.
struct ControlMapping {
  std::int32_t min = 0;
  std::int32_t max = 0;
  const ControlTaperCurve* taper = nullptr;
};

// The value's integer reading is clamped into [min, max] first (raised to
// min, then lowered to max). Linear: (v - min) / (max - min), and 0 when the
// bounds are equal.
float ValueToControlPosition(const ControlMapping& mapping, const ProtocolValue& value);

// The position is clamped into [0, 1] first (a NaN counts as 0). Linear:
// min + round((max - min) * position), halves away from zero; with a taper,
// the taper's value. With snap, the result is rounded to a snap unit that
// follows the local slope times scale (see SnapUnitForStep), except that a
// value equal to the int32 min or max is left alone; a snapped value is then
// passed to clip, the descriptor's own clipping, when one is given.
ProtocolValue ControlPositionToValue(const ControlMapping& mapping, float position, bool snap, float scale,
                                     const std::function<void(ProtocolValue&)>& clip = nullptr);

// The snap unit for a step of value per thousandth of travel: 1 up to a step
// of 1 and for a step that is not finite; otherwise, with h the power of ten
// at or below the step (at most 10^9) and l = step / h, h when l <= 1, 5h
// when l <= 5, else 10h.
std::int64_t SnapUnitForStep(float step);

// Rounds the value's integer reading to the nearest multiple of unit, halves
// away from zero; gives an int32 value (saturated). A unit of 1 or less
// gives the value unchanged.
ProtocolValue SnapToUnit(const ProtocolValue& value, std::int64_t unit);

}  // namespace Oskavel
