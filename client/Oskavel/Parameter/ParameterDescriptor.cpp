/*
 * Builds stepping, control positions, listener calls and the protocol message on the virtual
 * range, clip and taper queries. Free functions do the position arithmetic on protocol values, so
 * values are converted on the way in and out. Range and taper are asked for at each call, so a
 * subclass may change them without refreshing anything here.
 */
#include "Oskavel/Parameter/ParameterDescriptor.h"

#include "Oskavel/Parameter/ControlPositionMapping.h"
#include "Oskavel/Parameter/ParameterControlTaper.h"
#include "Oskavel/Parameter/ParameterDescriptorData.h"
#include "Oskavel/Parameter/ParameterTypeTable.h"

namespace Oskavel {
namespace {

// A coarse step over a wide range moves a 250th of the travel.
constexpr float kCoarsePositionStep = 0.004f;
// At a span of 250 a step of 0.004 is worth one unit on a linear range. Over a shorter span it
// would be less than a unit and could round back to the starting value.
constexpr std::int64_t kMinRangeForPositionSteps = 250;

ProtocolValue ToProtocol(const VariantValue& value) {
  ProtocolValue message;
  value.ToMessage(&message);
  return message;
}

}  // namespace

std::int32_t ParameterDescriptor::ToProtocolType(std::int32_t local_type) {
  return ParameterTypeToProtocol(local_type);
}

ParameterDescriptor::ParameterType ParameterDescriptor::FromProtocolType(std::int32_t protocol_type) {
  return static_cast<ParameterType>(ParameterTypeFromProtocol(protocol_type));
}

ParameterDescriptor::ParameterDescriptor(const std::string& name) : name_(name) {}

// The subclass part is already gone when listeners hear this, so they may compare the pointer but
// must not call the pure virtual methods through it.
ParameterDescriptor::~ParameterDescriptor() { NotifyListeners(&Listener::ParameterDescriptorDeleted); }

VariantValue ParameterDescriptor::GetMinValue() const { return VariantValue::MakeInt(GetMinInt()); }

VariantValue ParameterDescriptor::GetMaxValue() const { return VariantValue::MakeInt(GetMaxInt()); }

std::string ParameterDescriptor::GetName() const {
  // The copy is made under the lock, so the caller's text stays intact if another thread sets the
  // name.
  std::lock_guard<std::mutex> lock(name_mutex_);
  return name_;
}

void ParameterDescriptor::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(name_mutex_);
  name_ = name;
}

void ParameterDescriptor::NotifyListeners(void (Listener::*operation)(ParameterDescriptor*)) {
  listeners_.Call(operation, this);
}

VariantValue ParameterDescriptor::OffsetValueBySteps(const VariantValue& value, std::int32_t steps,
                                                     bool coarse) const {
  const std::int32_t coarse_step = GetCoarseStep();
  // Widened first, since the span of the full 32-bit range does not fit in 32 bits.
  const std::int64_t span = static_cast<std::int64_t>(GetMaxInt()) - GetMinInt();
  // On a linear range of 0..1000, two coarse steps from 500 move the position from 0.5 to 0.508,
  // about 508. With a coarse step of 12 the integer path below takes 60 to 84 instead.
  if (coarse && coarse_step == 1 && span >= kMinRangeForPositionSteps) {
    const float position = ValueToControlPosition(value) + static_cast<float>(steps) * kCoarsePositionStep;
    return ControlPositionToValue(position, true, 1.0f);
  }
  const std::int64_t delta = coarse ? static_cast<std::int64_t>(steps) * coarse_step : steps;
  return VariantValue::MakeInt(SaturateToInt32(static_cast<std::int64_t>(value.AsInt()) + delta));
}

VariantValue ParameterDescriptor::ControlPositionToValue(float position, bool snap, float scale) const {
  // The mapping keeps only a raw pointer to the curve, so this shared pointer must live until the
  // calculation is done.
  const std::shared_ptr<ParameterControlTaper> taper = GetControlTaper();
  const ControlMapping mapping{GetMinInt(), GetMaxInt(), taper ? &taper->GetCurve() : nullptr};
  // ClipValue takes a VariantValue while the mapping works on protocol values, hence the round
  // trip. The message is cleared so that only the clipped value remains in it.
  const auto clip = [this](ProtocolValue& message) {
    VariantValue value = VariantValue::FromProtocol(message);
    ClipValue(value);
    message.Clear();
    value.ToMessage(&message);
  };
  // The qualifier is needed because the member function of the same name hides the free one.
  return VariantValue::FromProtocol(Oskavel::ControlPositionToValue(mapping, position, snap, scale, clip));
}

float ParameterDescriptor::ValueToControlPosition(const VariantValue& value) const {
  const std::shared_ptr<ParameterControlTaper> taper = GetControlTaper();
  const ControlMapping mapping{GetMinInt(), GetMaxInt(), taper ? &taper->GetCurve() : nullptr};
  return Oskavel::ValueToControlPosition(mapping, ToProtocol(value));
}

void ParameterDescriptor::WriteToMessage(UldaProtocolMessage::ParameterDescriptor* message) const {
  ParameterDescriptorData data;
  data.name = GetName();
  data.min_value = ToProtocol(GetMinValue());
  data.max_value = ToProtocol(GetMaxValue());
  data.can_modulate = CanModulate();
  data.allows_undo = AllowsUndo();
  data.type = GetType();
  data.unit_text = GetUnitText();
  data.max_text_length = GetMaxTextLength();
  const std::int32_t groups = GetNumValueGroupNames();
  for (std::int32_t i = 0; i < groups; ++i) data.value_group_names.push_back(GetValueGroupName(i));
  WriteParameterDescriptorData(data, message);
  // The data struct has no taper, so it goes straight into the message. The submessage is created
  // only when there is a taper to write.
  if (const auto taper = GetControlTaper()) taper->WriteToMessage(message->mutable_control_taper());
}

}  // namespace Oskavel
