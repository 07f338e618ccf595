#pragma once
// A piecewise-linear curve between control positions (0 at one end of a
// control's travel, 1 at the other) and parameter values, as a descriptor's
// ControlTaper record carries it. The arithmetic reads each break point's
// value by its integer reading; a position on or before the first point, or
// beyond the last, gives that point's value whole.
#include <optional>
#include <vector>

#include "Oskavel/Parameter/ValueReading.h"
#include "Parameter/ControlTaper.pb.h"

namespace Oskavel {

class ControlTaperCurve {
 public:
  struct BreakPoint {
    float position = 0.0f;
    ProtocolValue value;
  };

  ControlTaperCurve() = default;

  // The curve of a taper record: none unless the record holds a
  // piecewise-linear taper with at least one break point (a taper without
  // break points is no taper, so the descriptor maps positions linearly).
  static std::optional<ControlTaperCurve> FromMessage(const UldaProtocolMessage::ControlTaper& taper);

  // Inserts keeping ascending order of position; a point goes before points
  // that have the same position.
  void AddBreakPoint(float position, const ProtocolValue& value);

  // Makes piecewise_linear the record's taper and appends one break point per
  // point, in order. Break points already in the record stay.
  void WriteToMessage(UldaProtocolMessage::ControlTaper* taper) const;

  // The value at control position x. When slope is given it receives the
  // local slope of the curve (value units per unit of travel): of the
  // segment that holds x, or of the end segment beyond either end, and 1 for
  // a curve of one point or a segment of no width. An empty curve gives the
  // null value and slope 1.
  ProtocolValue PositionToValue(float x, float* slope = nullptr) const;

  // The control position of a value with integer reading v: interpolated
  // between the points around it, the first point's position up to the first
  // value and the last point's position beyond the last. An empty curve gives 0.
  float ValueToPosition(std::int32_t v) const;

  bool empty() const { return points_.empty(); }
  const std::vector<BreakPoint>& points() const { return points_; }

 private:
  float SegmentSlope(std::size_t a, std::size_t b) const;

  std::vector<BreakPoint> points_;
};

}  // namespace Oskavel
