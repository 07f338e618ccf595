/*
 * Supplies the shared behaviour of the nodes in an object tree: lookup by name and path, listener
 * handling, and value access through a parameter descriptor. The listener list is made on the
 * first AddListener, and the Notify methods do nothing without one. Value notifications go to the
 * parent first and then to the object's own listeners. Value queries and conversions pass through
 * Descriptor(), which falls back to a default when the object has none.
 */
#include "Oskavel/Object/Object.h"

#include <algorithm>
#include <cstring>

#include "Oskavel/Parameter/SharedParameterInstances.h"

namespace Oskavel {

void intrusive_ptr_add_ref(Object* object) { object->AddRef(); }

void intrusive_ptr_release(Object* object) { object->Release(); }

// Any derived part is already gone when this runs. NotifyDeleted, called earlier, tells the
// listeners and removes them, so this notice then reaches only those added since.
Object::~Object() {
  Notify(&Listener::ObjectDeleted);
  RemoveAllListeners();
  delete listeners_.exchange(nullptr);
}

// '|' separates the components in FindRelativePath, so a name containing it could not be found by
// path. An empty name passes.
bool Object::IsValidName(const char* name) {
  return name && !std::strchr(name, '|') && !std::strchr(name, '\n');
}

// The ID is the object's address: unique among live objects of this process, but it may come back
// for a new object after this one is deleted.
ObjectId Object::GetID() { return static_cast<ObjectId>(reinterpret_cast<std::intptr_t>(this)); }

ObjectRef Object::ResolveAlias() { return ObjectRef(this); }

// The first match in child order wins. Empty child slots and children without a name are skipped.
Object* Object::GetChildByName(const char* name) {
  if (!name) return nullptr;
  const std::int32_t count = GetNumChildren();
  for (std::int32_t i = 0; i < count; ++i) {
    Object* child = GetChild(i);
    if (!child) continue;
    const char* child_name = child->GetName();
    if (child_name && std::strcmp(child_name, name) == 0) return child;
  }
  return nullptr;
}

std::int32_t Object::IndexOfChildByName(const char* name) {
  if (!name) return -1;
  const std::int32_t count = GetNumChildren();
  for (std::int32_t i = 0; i < count; ++i) {
    Object* child = GetChild(i);
    if (!child) continue;
    const char* child_name = child->GetName();
    if (child_name && std::strcmp(child_name, name) == 0) return i;
  }
  return -1;
}

// Compares addresses, not names; a null child therefore matches the first empty slot.
std::int32_t Object::IndexOfChild(const Object* child) {
  const std::int32_t count = GetNumChildren();
  for (std::int32_t i = 0; i < count; ++i) {
    if (GetChild(i) == child) return i;
  }
  return -1;
}

// Several threads may get here at once. The exchange lets one list in; on failure it loads the
// winner's list into the local pointer, so the loser deletes its own and returns the shared one.
// The list then stays until the destructor, which keeps the returned reference valid.
Object::Listeners& Object::GetOrMakeListeners() {
  Listeners* list = GetListeners();
  if (list) return *list;
  auto* fresh = new Listeners();
  if (listeners_.compare_exchange_strong(list, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread made it first
  return *list;
}

void Object::AddListener(Listener* listener) { GetOrMakeListeners().Add(listener); }

void Object::RemoveListener(Listener* listener) {
  if (Listeners* list = GetListeners()) list->Remove(listener);
}

void Object::RemoveAllListeners() {
  if (Listeners* list = GetListeners()) list->RemoveAll();
}

// The arguments are passed as lvalues rather than forwarded, because one set of them serves all
// the listeners and must not be moved from.
template <typename Operation, typename... Args>
void Object::Notify(Operation operation, Args&&... args) {
  if (Listeners* list = GetListeners()) list->Call(operation, this, args...);
}

// Null counts as the empty name. Setting the current name again does nothing, so listeners hear
// only real changes, and they hear them after the new name is in place.
void Object::SetNameAndNotify(const char* name) {
  if (!name) name = "";
  const char* current = GetName();
  if (current && std::strcmp(current, name) == 0) return;
  SetName(name);
  NotifyRenamed();
}

std::string Object::GetValueText(bool with_unit) {
  const VariantValue value = GetValue();
  return with_unit ? ConvertValueToTextWithUnit(value) : ConvertValueToText(value);
}

// The percent sign is attached and other units follow a space: "50%" but "440 Hz".
std::string Object::ConvertValueToTextWithUnit(const VariantValue& value) {
  std::string text = ConvertValueToText(value);
  const std::string unit = GetUnitText();
  if (unit.empty()) return text;
  if (unit == "%") return text + unit;
  return text + " " + unit;
}

// Walks one component at a time: "A|..|B" goes to child A, back here, then to child B. Empty
// components are skipped, so "|A||B|" equals "A|B", and a null or empty path gives this object. A
// step that finds nothing ends the walk with null.
Object* Object::FindRelativePath(const char* relative_path) {
  Object* object = this;
  const std::string path = relative_path ? relative_path : "";
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('|', begin);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    object = component == ".." ? object->GetParent() : object->GetChildByName(component.c_str());
    if (!object) return nullptr;
  }
  return object;
}

// The search starts at the object itself, so a storable object is its own answer.
Object* Object::FindStorableAncestor() {
  for (Object* object = this; object; object = object->GetParent()) {
    if (object->IsStorable()) return object;
  }
  return nullptr;
}

bool Object::HasUuid() { return !GetUuid().isNull(); }

// An object with a database row uses its own UUID; one without a row uses that of the entry it was
// copied from.
Poco::UUID Object::GetEffectiveUuid() {
  return GetDatabaseRowId() != 0 ? GetUuid() : GetCopiedFromDatabaseUuid();
}

bool Object::RemoveChildren(std::int32_t start, std::int32_t count, ValueChangeKind kind) {
  const std::int32_t size = GetNumChildren();
  if (count < 1 || start < 0 || start >= size) return false;
  // The hooks and the listeners hear what is removed: up to the end at most.
  count = std::min(count, size - start);
  // The order matters: the first hook runs while the children are still in the list, the second
  // hook and the listeners after they have left it. With 8 children, start 6 and count 5, they are
  // all told a count of 2.
  ChildrenAboutToBeRemoved(start, count);
  RemoveChildEntries(start, count, kind);
  ChildrenRemoved(start, count);
  NotifyChildrenRemoved(start, count);
  return true;
}

// Returns a usable descriptor in either case, so the forwarding methods below need no null check.
ParameterDescriptor& Object::Descriptor() {
  ParameterDescriptor* descriptor = GetParameterDescriptor();
  return descriptor ? *descriptor : GetDefaultParameterDescriptor();
}

VariantValue Object::GetMinValue() { return Descriptor().GetMinValue(); }
VariantValue Object::GetMaxValue() { return Descriptor().GetMaxValue(); }
void Object::ClipValue(VariantValue& value) { Descriptor().ClipValue(value); }
bool Object::IsValidValue(const VariantValue& value) { return Descriptor().IsValidValue(value); }
ParameterDescriptor::ParameterType Object::GetValueType() { return Descriptor().GetType(); }
bool Object::CanModulate() { return Descriptor().CanModulate(); }
Object* Object::GetModulationSourceObject(std::int32_t source_id) {
  return Descriptor().GetModulationSourceObject(source_id);
}
std::int32_t Object::GetMaxTextLength() { return Descriptor().GetMaxTextLength(); }
std::string Object::GetUnitText() { return Descriptor().GetUnitText(); }
VariantValue Object::ConvertTextToValue(const std::string& text) { return Descriptor().ConvertTextToValue(text); }
VariantValue Object::GetValueAsStorage() { return Descriptor().ConvertValueToStorage(GetValue()); }

// The reverse of GetValueAsStorage. The converted value goes through SetValue, marked as a change
// by the application.
void Object::SetValueFromStorage(const VariantValue& value) {
  SetValue(Descriptor().ConvertValueFromStorage(value), kValueChangedByApplication);
}

void Object::SetValueFromText(const std::string& text) {
  SetValue(Descriptor().ConvertTextToValue(text), kValueChangedByApplication);
}

void Object::NotifyDeleted() {
  Notify(&Listener::ObjectDeleted);
  RemoveAllListeners();
}

void Object::NotifyEnablementChanged() { Notify(&Listener::ObjectEnablementChanged); }
void Object::NotifyRenamed() { Notify(&Listener::ObjectRenamed); }

// Must be called before the value is replaced, so that the parent and the listeners can still read
// the old one; only the parent is handed the new value.
void Object::NotifyValueAboutToChange(const VariantValue& new_value) {
  if (Object* parent = GetParent()) parent->ChildValueAboutToChange(this, new_value);
  Notify(&Listener::ObjectValueAboutToChange);
}

void Object::NotifyValueChanged(ValueChangeKind kind) {
  if (Object* parent = GetParent()) parent->ChildValueChanged(this, kind);
  Notify(&Listener::ObjectValueChanged);
}

// These two leave the parent out, unlike NotifyValueAboutToChange and NotifyValueChanged.
void Object::NotifyListenersOfValueAboutToChange() { Notify(&Listener::ObjectValueAboutToChange); }
void Object::NotifyListenersOfValueChanged() { Notify(&Listener::ObjectValueChanged); }
void Object::NotifyValueDescriptorReassigned() { Notify(&Listener::ObjectValueDescriptorReassigned); }
void Object::NotifyInfoChanged() { Notify(&Listener::ObjectInfoChanged); }
void Object::NotifyDatabaseIdChanged() { Notify(&Listener::ObjectDatabaseIdChanged); }

void Object::NotifyChildAboutToChange(std::int32_t index, Object* child) {
  Notify(&Listener::ObjectChildAboutToChange, index, child);
}

void Object::NotifyChildChanged(std::int32_t index, Object* child) {
  Notify(&Listener::ObjectChildChanged, index, child);
}

void Object::NotifyChildrenAdded(std::int32_t start, std::int32_t count) {
  Notify(&Listener::ObjectChildrenAdded, start, count);
}

void Object::NotifyChildrenRemoved(std::int32_t start, std::int32_t count) {
  Notify(&Listener::ObjectChildrenRemoved, start, count);
}

// Listeners get a pointer to a local copy, which stays the same even if one of them causes the
// caller's vector to change. It is valid only during the call, so a listener that needs the order
// later must copy it.
void Object::NotifyChildrenRearranged(const std::vector<std::int32_t>& new_order) {
  const std::vector<std::int32_t> copy = new_order;
  Notify(&Listener::ObjectChildrenRearranged, &copy);
}

}  // namespace Oskavel
