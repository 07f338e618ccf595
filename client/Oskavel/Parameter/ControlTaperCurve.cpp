#include "Oskavel/Parameter/ControlTaperCurve.h"

#include <cmath>

namespace Oskavel {

std::optional<ControlTaperCurve> ControlTaperCurve::FromMessage(const UldaProtocolMessage::ControlTaper& taper) {
  if (taper.taper_type_case() != UldaProtocolMessage::ControlTaper::kPiecewiseLinear) return std::nullopt;
  ControlTaperCurve curve;
  for (const auto& point : taper.piecewise_linear().break_point()) {
    curve.AddBreakPoint(point.control_position(), point.value());
  }
  if (curve.empty()) return std::nullopt;
  return curve;
}

void ControlTaperCurve::AddBreakPoint(float position, const ProtocolValue& value) {
  // Hand-written search: positions from the wire may be NaN, which would
  // break the ordering that std::lower_bound requires.
  std::size_t lo = 0, hi = points_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points_[mid].position < position) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  points_.insert(points_.begin() + static_cast<std::ptrdiff_t>(lo), BreakPoint{position, value});
}

void ControlTaperCurve::WriteToMessage(UldaProtocolMessage::ControlTaper* taper) const {
  auto* linear = taper->mutable_piecewise_linear();
  for (const auto& point : points_) {
    auto* out = linear->add_break_point();
    out->set_control_position(point.position);
    *out->mutable_value() = WrittenForm(point.value);
  }
}

float ControlTaperCurve::SegmentSlope(std::size_t a, std::size_t b) const {
  const float width = points_[b].position - points_[a].position;
  const float rise = static_cast<float>(static_cast<std::int64_t>(ValueAsInt(points_[b].value)) -
                                        ValueAsInt(points_[a].value));
  const float slope = rise / width;
  // Two points at one position (or positions that are not numbers) have no
  // usable slope; treat the segment like a lone point.
  return width != 0.0f && std::isfinite(slope) ? slope : 1.0f;
}

ProtocolValue ControlTaperCurve::PositionToValue(float x, float* slope) const {
  const std::size_t n = points_.size();
  float local_slope = 1.0f;
  ProtocolValue value;
  if (n == 0) {
    value = NullValue();
  } else {
    std::size_t i = 0;
    while (i < n && !(x <= points_[i].position)) ++i;
    if (i == 0) {
      value = points_[0].value;
      if (n >= 2) local_slope = SegmentSlope(0, 1);
    } else if (i == n) {
      value = points_[n - 1].value;
      if (n >= 2) local_slope = SegmentSlope(n - 2, n - 1);
    } else {
      const float p0 = points_[i - 1].position;
      const float p1 = points_[i].position;
      const std::int32_t v0 = ValueAsInt(points_[i - 1].value);
      const std::int32_t v1 = ValueAsInt(points_[i].value);
      const float rise = static_cast<float>(static_cast<std::int64_t>(v1) - v0);
      // Here x <= p1 and !(x <= p0): for numeric positions p0 < x <= p1, so
      // the width is above 0. A NaN p0 gets here too; then the width and the
      // interpolation are NaN and RoundToInt32 makes the value 0.
      const float interpolated = (x - p0) / (p1 - p0) * rise + static_cast<float>(v0);
      value = IntValue(RoundToInt32(interpolated));
      local_slope = SegmentSlope(i - 1, i);
    }
  }
  if (slope) *slope = local_slope;
  return value;
}

float ControlTaperCurve::ValueToPosition(std::int32_t v) const {
  const std::size_t n = points_.size();
  if (n == 0) return 0.0f;
  std::size_t i = 0;
  while (i < n && ValueAsInt(points_[i].value) < v) ++i;
  if (i == 0) return points_[0].position;
  if (i == n) return points_[n - 1].position;
  const std::int32_t v0 = ValueAsInt(points_[i - 1].value);
  const std::int32_t v1 = ValueAsInt(points_[i].value);
  // v0 < v <= v1 here, so the difference is above 0.
  const float fraction = static_cast<float>(static_cast<std::int64_t>(v) - v0) /
                         static_cast<float>(static_cast<std::int64_t>(v1) - v0);
  return points_[i - 1].position + fraction * (points_[i].position - points_[i - 1].position);
}

}  // namespace Oskavel
