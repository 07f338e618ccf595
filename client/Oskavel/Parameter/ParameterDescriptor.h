#pragma once
// The value domain of one parameter: type, range, coarse step, text and
// storage conversions, value groups, an optional control taper and
// modulation. Objects with a value hold one; callers ask the descriptor,
// not the object, for texts, ranges and steps.
//
// Every integer rule reads values by VariantValue::AsInt: the payload of an
// int32 value, 0 for any other kind.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Oskavel/Util/ListenerList.h"
#include "Oskavel/Value/VariantValue.h"
#include "Parameter/ParameterDescriptor.pb.h"

namespace Oskavel {

class Object;
class ParameterControlTaper;

class ParameterDescriptor {
 public:
  // The client's numbering of descriptor kinds; the protocol orders the last
  // three differently (see ToProtocolType).
  enum ParameterType : std::int32_t {
    kNumericInt = 0,
    kNumericFloat = 1,
    kString = 2,
    kStringList = 3,
    kToggle = 4,
    kDatabaseSelector = 5,
    kMultisampleSelector = 6,
    kObjectAlias = 7,
    kObjectSelector = 8,
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void ParameterDescriptorChanged(ParameterDescriptor* descriptor) {}
    // The descriptor is being destroyed: drop every pointer to it.
    virtual void ParameterDescriptorDeleted(ParameterDescriptor* descriptor) {}
  };

  // The protocol's ParameterDescriptor.Type of a local type; a type outside
  // the table gives NUMERIC_INT (0).
  static std::int32_t ToProtocolType(std::int32_t local_type);
  // The local type of a protocol type; 0 for one the table lacks.
  static ParameterType FromProtocolType(std::int32_t protocol_type);

  explicit ParameterDescriptor(const std::string& name = std::string());
  // Tells every listener ParameterDescriptorDeleted first.
  virtual ~ParameterDescriptor();
  ParameterDescriptor(const ParameterDescriptor&) = delete;
  ParameterDescriptor& operator=(const ParameterDescriptor&) = delete;

  virtual VariantValue GetMinValue() const;  // int32 of GetMinInt
  virtual VariantValue GetMaxValue() const;  // int32 of GetMaxInt
  virtual std::int32_t GetMinInt() const { return 0; }
  virtual std::int32_t GetMaxInt() const { return 0; }
  virtual void ClipValue(VariantValue& value) const {}
  virtual std::int32_t GetCoarseStep() const { return 1; }
  // Coarse with a coarse step of 1 over a range of 250 or more: 0.004 of the
  // travel per step, snapped. Otherwise value + steps (times the coarse step
  // when coarse), saturated to 32 bits and not clipped.
  virtual VariantValue OffsetValueBySteps(const VariantValue& value, std::int32_t steps, bool coarse) const;
  virtual bool AllowsUndo() const { return true; }
  virtual bool IsValidValue(const VariantValue& value) const { return true; }
  virtual ParameterType GetType() const = 0;
  virtual bool CanModulate() const { return false; }
  virtual ParameterDescriptor* GetModulationIntensityDescriptor() const { return nullptr; }
  virtual Object* GetModulationSourceObject(std::int32_t source_id) const { return nullptr; }
  virtual std::shared_ptr<ParameterControlTaper> GetControlTaper() const { return nullptr; }
  virtual std::int32_t GetDisplayMin() const { return GetMinInt(); }
  virtual std::int32_t GetDisplayMax() const { return GetMaxInt(); }
  virtual VariantValue ConvertTextToValue(const std::string& text) const = 0;
  virtual std::string ConvertValueToText(const VariantValue& value) const = 0;
  virtual std::int32_t GetMaxTextLength() const = 0;
  virtual std::string GetUnitText() const = 0;
  virtual std::int32_t GetValueGroup(const VariantValue& value) const { return 0; }
  virtual std::int32_t GetNumValueGroupNames() const { return 0; }
  virtual std::string GetValueGroupName(std::int32_t index) const { return std::string(); }
  virtual VariantValue ConvertValueToStorage(const VariantValue& value) const { return value; }
  virtual VariantValue ConvertValueFromStorage(const VariantValue& value) const { return value; }
  // A list ended by 0, or none.
  virtual const std::int32_t* GetAssociatedDatabaseTypes() const { return nullptr; }
  virtual Object* GetAssociatedRootObject() const { return nullptr; }
  virtual bool IsAssociatedLeafObject(Object* object) const { return false; }

  std::string GetName() const;

  // Listeners are not owned. RemoveListener waits until no other thread is
  // calling the listener (see ListenerList).
  void AddListener(Listener* listener) { listeners_.Add(listener); }
  void RemoveListener(Listener* listener) { listeners_.Remove(listener); }
  void NotifyListeners(void (Listener::*operation)(ParameterDescriptor*));

  // The position is clamped into [0, 1]; the value follows the taper, or the
  // range linearly. With snap the value is rounded to a unit that follows
  // the local slope times scale (1/1001 of it, to a 1-2-5 step) and then
  // clipped; the range's ends are never snapped.
  VariantValue ControlPositionToValue(float position, bool snap, float scale) const;
  // The integer reading clamped into the range, through the taper or
  // linearly; 0 for a range whose ends are equal.
  float ValueToControlPosition(const VariantValue& value) const;

  // Fills a protocol descriptor in place from this descriptor's operations.
  void WriteToMessage(UldaProtocolMessage::ParameterDescriptor* message) const;

 protected:
  void SetName(const std::string& name);

 private:
  mutable std::mutex name_mutex_;
  std::string name_;
  ListenerList<Listener> listeners_;
};

}  // namespace Oskavel
