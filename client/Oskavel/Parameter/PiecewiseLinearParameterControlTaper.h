#pragma once
// A control taper made of break points (position, value), interpolated
// linearly in both directions; beyond the first and last point the value is
// held at that point's value.
#include <cstddef>
#include <memory>

#include "Oskavel/Parameter/ControlTaperCurve.h"
#include "Oskavel/Parameter/ParameterControlTaper.h"

namespace Oskavel {

class PiecewiseLinearParameterControlTaper : public ParameterControlTaper {
 public:
  PiecewiseLinearParameterControlTaper() = default;

  // A taper for a piecewise-linear record with at least one break point;
  // none for any other record: a taper without points is no taper, and the
  // descriptor then maps positions linearly.
  static std::shared_ptr<PiecewiseLinearParameterControlTaper> Create(
      const UldaProtocolMessage::ControlTaper& message);

  // Inserted in position order, before points at the same position.
  void AddBreakPoint(float position, const VariantValue& value);

  // Makes piecewise_linear the record's taper and appends the points in order.
  void WriteToMessage(UldaProtocolMessage::ControlTaper* message) const override;
  // Replaces the points with the record's (none unless it is piecewise-linear).
  void ReadFromMessage(const UldaProtocolMessage::ControlTaper& message) override;
  VariantValue ControlPositionToValue(float position, float* slope = nullptr) const override;
  float ValueToControlPosition(const VariantValue& value) const override;
  const ControlTaperCurve& GetCurve() const override { return curve_; }

  std::size_t GetNumBreakPoints() const { return curve_.points().size(); }

 private:
  ControlTaperCurve curve_;
};

}  // namespace Oskavel
