#pragma once
// The curve between a control position (0 at one end of a fader's or knob's
// travel, 1 at the other) and a parameter value, as a descriptor reports it.
// Tapers are shared and not changed once made.
#include "Oskavel/Parameter/ControlTaperCurve.h"
#include "Oskavel/Value/VariantValue.h"
#include "Parameter/ControlTaper.pb.h"

namespace Oskavel {

class ParameterControlTaper {
 public:
  virtual ~ParameterControlTaper() = default;

  virtual void WriteToMessage(UldaProtocolMessage::ControlTaper* message) const = 0;
  virtual void ReadFromMessage(const UldaProtocolMessage::ControlTaper& message) = 0;
  // The value at a position; `slope`, when given, receives the curve's
  // local slope there (value units per unit of travel).
  virtual VariantValue ControlPositionToValue(float position, float* slope = nullptr) const = 0;
  virtual float ValueToControlPosition(const VariantValue& value) const = 0;

  // The break points that the descriptor's control arithmetic runs on.
  virtual const ControlTaperCurve& GetCurve() const = 0;
};

}  // namespace Oskavel
