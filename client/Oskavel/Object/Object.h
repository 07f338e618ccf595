#pragma once
// The client's mirror of one object of the instrument's tree: identity and
// path, value with its parameter descriptor, children, metadata and database
// identity. This is the abstract side; the concrete objects implement the
// pure operations by calls to the instrument and keep the reference count.
//
// Listeners are called on the thread that notifies (the client's thread for
// the instrument's notifications), with no lock held, so a listener may add
// or remove listeners, remove itself, or cause further notifications.
// RemoveListener waits until no other thread is calling that listener, so
// its owner may delete it as soon as the call returns.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/UUID.h>

#include "Oskavel/Object/ObjectRef.h"
#include "Oskavel/Object/PatchWaveSequenceLaneStatus.h"
#include "Oskavel/Object/StorableObjectBase.h"
#include "Oskavel/Parameter/ParameterDescriptor.h"
#include "Oskavel/Util/ListenerList.h"
#include "Oskavel/Value/VariantValue.h"

namespace Oskavel {

class UndoManagerBase;

// Id of an object of the instrument; 0 is no object.
using ObjectId = std::int64_t;

// Why a value or the children change: 0 by a user action, 1 and 2
// internally (the application passes 2).
using ValueChangeKind = std::int32_t;
inline constexpr ValueChangeKind kValueChangedByUserAction = 0;
inline constexpr ValueChangeKind kValueChangedInternally = 1;
inline constexpr ValueChangeKind kValueChangedByApplication = 2;

class Object : public StorableObjectBase {
 public:
  // Every operation does nothing by default. The value notifications carry
  // only the object: read the new value with GetValue. ObjectDeleted from
  // the object's destructor comes after the concrete object is gone: only
  // remove the listener and drop pointers then.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void ObjectDeleted(Object* object) {}
    virtual void ObjectEnablementChanged(Object* object) {}
    virtual void ObjectRenamed(Object* object) {}
    virtual void ObjectValueAboutToChange(Object* object) {}
    virtual void ObjectValueChanged(Object* object) {}
    virtual void ObjectValueDescriptorReassigned(Object* object) {}
    virtual void ObjectInfoChanged(Object* object) {}
    virtual void ObjectDatabaseIdChanged(Object* object) {}
    virtual void ObjectChildAboutToChange(Object* object, std::int32_t index, Object* child) {}
    virtual void ObjectChildChanged(Object* object, std::int32_t index, Object* child) {}
    virtual void ObjectChildrenAdded(Object* object, std::int32_t start, std::int32_t count) {}
    virtual void ObjectChildrenRemoved(Object* object, std::int32_t start, std::int32_t count) {}
    virtual void ObjectChildrenRearranged(Object* object, const std::vector<std::int32_t>* new_order) {}
  };

  Object() = default;
  // Tells every listener ObjectDeleted, then drops them.
  ~Object() override;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // False for null and for a name containing "|" or a line feed.
  static bool IsValidName(const char* name);

  virtual bool IsValid() = 0;
  // This base gives the object's own address.
  virtual ObjectId GetID();
  virtual void SetName(const char* name) = 0;
  virtual const char* GetName() = 0;
  virtual std::string GetFullPath() = 0;
  virtual std::string GetDisplayPathRelativeTo(Object* ancestor) = 0;
  // A list ended by 0.
  virtual const std::int32_t* GetDatabaseTypes() = 0;
  virtual Poco::UUID GetUuid() = 0;
  virtual std::int64_t GetDatabaseRowId() { return 0; }
  virtual Poco::UUID GetCopiedFromDatabaseUuid() { return Poco::UUID::null(); }
  virtual std::int64_t GetCopiedFromDatabaseRowId() { return 0; }
  virtual std::int64_t WriteToDatabase(std::int64_t row_id, const Poco::UUID* new_uuid) = 0;
  virtual bool CopyFromDatabase(std::int64_t row_id, ValueChangeKind kind) = 0;
  // A reference to this object.
  virtual ObjectRef ResolveAlias();

  virtual std::int32_t GetNumChildren() = 0;
  // The first child with this name (byte comparison); null when none.
  virtual Object* GetChildByName(const char* name);
  // Pointers to children are borrowed: valid while the parent keeps the
  // child. Wrap one in an ObjectRef to keep it.
  virtual Object* GetChild(std::int32_t index) = 0;
  virtual std::int32_t IndexOfChildByName(const char* name);
  virtual std::int32_t IndexOfChild(const Object* child);
  virtual bool HasDynamicChildren() = 0;
  virtual bool CanCreateChild() { return false; }
  virtual const char* GetChildStorageTypeName() = 0;
  virtual bool CanCreateType(const std::string& storage_type_name) = 0;
  virtual std::int32_t CreateChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) = 0;
  virtual bool DeleteChild(std::int32_t start, std::int32_t count, ValueChangeKind kind) = 0;
  virtual void RearrangeChildren(const std::vector<std::int32_t>& new_order, ValueChangeKind kind) = 0;

  // The count lives in the concrete class.
  virtual void AddRef() {}
  virtual void Release() {}
  virtual std::int32_t GetRefCount() { return 0; }

  virtual ParameterDescriptor* GetParameterDescriptor() = 0;
  virtual bool HasValue() = 0;
  virtual VariantValue GetValue() = 0;
  virtual void SetValue(const VariantValue& value, ValueChangeKind kind) = 0;
  virtual void SetValueByRelativeSteps(std::int32_t steps, bool coarse, ValueChangeKind kind) = 0;
  virtual void SuggestValue(const VariantValue& value) = 0;
  virtual bool IsValueEditable() = 0;
  virtual bool ReadFromBufferUndoable(const std::string& buffer) = 0;
  virtual bool RecallDefaultSettingsUndoable() = 0;
  virtual bool CollectModulationTargets(std::vector<ObjectRef>* targets) = 0;
  virtual bool GetPatchWaveSequenceLaneStatus(PatchWaveSequenceLaneStatus* status, bool find_newest) = 0;
  virtual std::string ConvertValueToText(const VariantValue& value) = 0;

  virtual void AddListener(Listener* listener);
  virtual void RemoveListener(Listener* listener);

  virtual UndoManagerBase* GetUndoManager() = 0;
  virtual void SetCachedValueAndNotify(const VariantValue& value, ValueChangeKind kind) = 0;

  // Hooks that a child calls on its parent.
  virtual void ChildValueAboutToChange(Object* child, const VariantValue& new_value) {}
  virtual void ChildValueChanged(Object* child, ValueChangeKind kind) {}
  virtual void ChildrenAboutToBeRemoved(std::int32_t start, std::int32_t count) {}
  virtual void ChildrenRemoved(std::int32_t start, std::int32_t count) {}

  // The concrete class's cache operations behind the notification handling.
  virtual void SetCachedValue(const VariantValue& value) = 0;
  virtual Object* GetChildPointer(std::int32_t index) = 0;
  virtual void RemoveChildEntries(std::int32_t start, std::int32_t count, ValueChangeKind kind) = 0;

  // The parent (not owned) is set by the parent when it hands out a child
  // and cleared when the child leaves it.
  Object* GetParent() const { return parent_.load(std::memory_order_acquire); }
  void SetParent(Object* parent) { parent_.store(parent, std::memory_order_release); }

  // Renames and tells the listeners, unless the name is the current one.
  void SetNameAndNotify(const char* name);
  // The current value as text, with the descriptor's unit when asked.
  std::string GetValueText(bool with_unit);
  // "%" directly after the value text, any other unit after one space.
  std::string ConvertValueToTextWithUnit(const VariantValue& value);
  // Walks "|"-separated components from this object ("" components are
  // skipped, ".." is the parent); null when a step finds nothing.
  Object* FindRelativePath(const char* relative_path);
  // This object or the nearest storable ancestor; null when none.
  Object* FindStorableAncestor();
  bool HasUuid();
  // The UUID when the object is in the database, else the UUID it was
  // copied from.
  Poco::UUID GetEffectiveUuid();
  // With notification of the parent hooks and the listeners; false (and
  // nothing done) for a count below 1 or a start outside the children.
  bool RemoveChildren(std::int32_t start, std::int32_t count, ValueChangeKind kind);
  void RemoveAllListeners();

  // Forwarders to the parameter descriptor (the shared default descriptor
  // when the object reports none).
  VariantValue GetMinValue();
  VariantValue GetMaxValue();
  void ClipValue(VariantValue& value);
  bool IsValidValue(const VariantValue& value);
  ParameterDescriptor::ParameterType GetValueType();
  bool CanModulate();
  Object* GetModulationSourceObject(std::int32_t source_id);
  std::int32_t GetMaxTextLength();
  std::string GetUnitText();
  VariantValue ConvertTextToValue(const std::string& text);
  VariantValue GetValueAsStorage();
  void SetValueFromStorage(const VariantValue& value);
  void SetValueFromText(const std::string& text);

  // Notifications. The two value notifications call the parent's hook first.
  void NotifyDeleted();
  void NotifyEnablementChanged();
  void NotifyRenamed();
  void NotifyValueAboutToChange(const VariantValue& new_value);
  void NotifyValueChanged(ValueChangeKind kind);
  void NotifyListenersOfValueAboutToChange();
  void NotifyListenersOfValueChanged();
  void NotifyValueDescriptorReassigned();
  void NotifyInfoChanged();
  void NotifyDatabaseIdChanged();
  void NotifyChildAboutToChange(std::int32_t index, Object* child);
  void NotifyChildChanged(std::int32_t index, Object* child);
  void NotifyChildrenAdded(std::int32_t start, std::int32_t count);
  void NotifyChildrenRemoved(std::int32_t start, std::int32_t count);
  // The listeners receive a private copy of the order.
  void NotifyChildrenRearranged(const std::vector<std::int32_t>& new_order);

 private:
  using Listeners = ListenerList<Listener>;

  ParameterDescriptor& Descriptor();
  // The list, made on first use; null while none was made.
  Listeners* GetListeners() const { return listeners_.load(std::memory_order_acquire); }
  Listeners& GetOrMakeListeners();
  template <typename Operation, typename... Args>
  void Notify(Operation operation, Args&&... args);

  std::atomic<Object*> parent_{nullptr};
  std::atomic<Listeners*> listeners_{nullptr};
};

}  // namespace Oskavel
