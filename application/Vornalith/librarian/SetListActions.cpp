/*
 * Undoable changes to a set list that still work after its window was closed. An action hands its
 * change to EnsureComponent, which runs it on the component once that has loaded, opening a window
 * by UUID when the old component is gone. The change may therefore come after perform or undo has
 * returned, and their true does not mean that it is done. Each change ends by starting the
 * component's write timer.
 */
#include "librarian/SetListActions.h"

#include "librarian/SetListComponent.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

ModifySetListActionBase::ModifySetListActionBase(LibrarianSetListComponent& component)
    : component_(&component), manager_(&component.GetManager()), set_list_uuid_(component.GetSetListUuid()) {}

// Turns the weak references held by waiting work to null, so that late work finds no action.
ModifySetListActionBase::~ModifySetListActionBase() { masterReference.clear(); }

void ModifySetListActionBase::EnsureComponent(std::function<void(LibrarianSetListComponent&)> apply) {
  if (LibrarianSetListComponent* component = component_.getComponent()) {
    juce::Component::SafePointer<LibrarianSetListComponent> safe(component);
    // The work may run later, when the component is gone, so it holds a SafePointer and checks it
    // again.
    component->RunWhenLoaded([safe, apply] {
      if (LibrarianSetListComponent* c = safe.getComponent()) apply(*c);
    });
    return;
  }
  // The window was closed: its set list is found again by UUID.
  SetListWindowManager* manager = manager_.get();
  if (manager == nullptr || set_list_uuid_.isNull()) return;
  const juce::WeakReference<ModifySetListActionBase> self(this);
  manager->OpenWindowOfUuid(set_list_uuid_, [self, apply](LibrarianSetListWindow& window) {
    LibrarianSetListComponent& component = window.GetComponent();
    // Remembered so that the next undo or redo uses this window instead of looking for one. The
    // change is applied even if the action is gone; what needs the action checks for that itself.
    if (ModifySetListActionBase* action = self.get()) action->component_ = &component;
    juce::Component::SafePointer<LibrarianSetListComponent> safe(&component);
    component.RunWhenLoaded([safe, apply] {
      if (LibrarianSetListComponent* c = safe.getComponent()) apply(*c);
    });
  });
}

ModifySetListContentsAction::ModifySetListContentsAction(LibrarianSetListComponent& component,
                                                         const SetListTable& new_table, int first, int count)
    : ModifySetListActionBase(component), new_table_(new_table), first_(first), count_(count) {}

bool ModifySetListContentsAction::perform() {
  // The action outlives neither the undo manager nor this call's deferred
  // work: the work holds a weak reference.
  const juce::WeakReference<ModifySetListActionBase> self(this);
  EnsureComponent([self](LibrarianSetListComponent& component) {
    auto* action = dynamic_cast<ModifySetListContentsAction*>(self.get());
    if (action == nullptr) return;
    for (int i = 0; i < kSetListSlotCount; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      SetListCell& cell = component.GetCell(i);
      // Decided on the first run and kept, so a redo touches the same slots and leaves the others
      // alone.
      if (!action->performed_) action->changed_[slot] = cell.GetEntry() != action->new_table_[slot];
      if (action->changed_[slot]) {
        // Read anew on each run, so undo brings back what stood there just before.
        action->old_table_[slot] = cell.GetEntry();
        cell.SetSlot(action->new_table_[slot]);
      }
      // First 3 and count 2 select slots 3 and 4; a count of 0 clears the selection.
      cell.SetSelected(action->count_ > 0 && i >= action->first_ && i < action->first_ + action->count_);
    }
    action->performed_ = true;
    component.StartWriteTimer();
  });
  return true;
}

bool ModifySetListContentsAction::undo() {
  const juce::WeakReference<ModifySetListActionBase> self(this);
  EnsureComponent([self](LibrarianSetListComponent& component) {
    auto* action = dynamic_cast<ModifySetListContentsAction*>(self.get());
    // Until perform's work has run, old_table_ holds nothing to put back.
    if (action == nullptr || !action->performed_) return;
    for (int i = 0; i < kSetListSlotCount; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      if (action->changed_[slot]) component.GetCell(i).SetSlot(action->old_table_[slot]);
    }
    component.StartWriteTimer();
  });
  return true;
}

ModifySetListActionChangeNameAction::ModifySetListActionChangeNameAction(LibrarianSetListComponent& component,
                                                                         const juce::String& new_name,
                                                                         const juce::String& old_name)
    : ModifySetListActionBase(component), new_name_(new_name), old_name_(old_name) {}

void ModifySetListActionChangeNameAction::Apply(const juce::String& name) {
  // The name is captured by value, so this work needs no reference to the action.
  EnsureComponent([name](LibrarianSetListComponent& component) {
    component.SetNameText(name);
    component.UpdateWindowTitle();
    component.StartWriteTimer();
  });
}

bool ModifySetListActionChangeNameAction::perform() {
  Apply(new_name_);
  return true;
}

bool ModifySetListActionChangeNameAction::undo() {
  Apply(old_name_);
  return true;
}

}  // namespace Vornalith
}  // namespace Oskavel
