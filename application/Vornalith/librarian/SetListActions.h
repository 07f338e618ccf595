#pragma once
// The undoable edits of a set-list editor: a new table of slots, or a new
// name. Both act on the editor's cells on the message thread and restart
// its write timer; the write-back itself runs elsewhere. Undo and redo put
// back only the slots the edit changed: the others may have been changed
// since, at the instrument or by another edit. An action outlives
// its window: when it is undone or redone after the window closed it finds
// the set list's window again by UUID (opening it, which loads the set list
// afresh) and acts there once that window has loaded.
#include <array>
#include <functional>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/SetListDocument.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSetListComponent;
class SetListWindowManager;

class ModifySetListActionBase : public juce::UndoableAction {
 public:
  explicit ModifySetListActionBase(LibrarianSetListComponent& component);
  ~ModifySetListActionBase() override;

 protected:
  // Runs `apply` on the set list's component once it is loaded: this
  // action's own, or the window of its set list found or opened again. A
  // set list that no longer exists leaves every component alone.
  void EnsureComponent(std::function<void(LibrarianSetListComponent&)> apply);

 private:
  juce::Component::SafePointer<LibrarianSetListComponent> component_;
  juce::WeakReference<SetListWindowManager> manager_;
  const Poco::UUID set_list_uuid_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(ModifySetListActionBase)
};

class ModifySetListContentsAction : public ModifySetListActionBase {
 public:
  ModifySetListContentsAction(LibrarianSetListComponent& component, const SetListTable& new_table, int first,
                              int count);
  bool perform() override;
  bool undo() override;

 private:
  SetListTable old_table_;
  const SetListTable new_table_;
  const int first_;
  const int count_;
  // The slots the edit changed, fixed by its first perform.
  std::array<bool, kSetListSlotCount> changed_{};
  bool performed_ = false;
};

class ModifySetListActionChangeNameAction : public ModifySetListActionBase {
 public:
  ModifySetListActionChangeNameAction(LibrarianSetListComponent& component, const juce::String& new_name,
                                      const juce::String& old_name);
  bool perform() override;
  bool undo() override;

 private:
  void Apply(const juce::String& name);
  const juce::String new_name_;
  const juce::String old_name_;
};

}  // namespace Vornalith
}  // namespace Oskavel
