/*
 * Puts a VariantValue face on a ControlTaperCurve, which takes and returns protocol values.
 * Loading runs from Create through ReadFromMessage to AddBreakPoint, so loaded points and points
 * added by hand enter the curve the same way.
 */
#include "Oskavel/Parameter/PiecewiseLinearParameterControlTaper.h"

namespace Oskavel {

std::shared_ptr<PiecewiseLinearParameterControlTaper> PiecewiseLinearParameterControlTaper::Create(
    const UldaProtocolMessage::ControlTaper& message) {
  auto taper = std::make_shared<PiecewiseLinearParameterControlTaper>();
  taper->ReadFromMessage(message);
  // Judged after reading, so a record of another kind and one without points both end here.
  if (taper->curve_.empty()) return nullptr;
  return taper;
}

void PiecewiseLinearParameterControlTaper::AddBreakPoint(float position, const VariantValue& value) {
  ProtocolValue message;
  value.ToMessage(&message);
  curve_.AddBreakPoint(position, message);
}

void PiecewiseLinearParameterControlTaper::WriteToMessage(UldaProtocolMessage::ControlTaper* message) const {
  curve_.WriteToMessage(message);
}

void PiecewiseLinearParameterControlTaper::ReadFromMessage(const UldaProtocolMessage::ControlTaper& message) {
  // Emptied before the kind is tested, so a record of another kind does not leave the old points
  // behind.
  curve_ = ControlTaperCurve();
  if (message.taper_type_case() != UldaProtocolMessage::ControlTaper::kPiecewiseLinear) return;
  // Values are read as the client reads every value, so a point holds what
  // a VariantValue of it would.
  for (const auto& point : message.piecewise_linear().break_point()) {
    AddBreakPoint(point.control_position(), VariantValue::FromProtocol(point.value()));
  }
}

VariantValue PiecewiseLinearParameterControlTaper::ControlPositionToValue(float position, float* slope) const {
  return VariantValue::FromProtocol(curve_.PositionToValue(position, slope));
}

float PiecewiseLinearParameterControlTaper::ValueToControlPosition(const VariantValue& value) const {
  // The curve is searched by the value's integer reading.
  return curve_.ValueToPosition(value.AsInt());
}

}  // namespace Oskavel
