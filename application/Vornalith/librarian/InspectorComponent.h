#pragma once
// The panel on the right of the browser that shows and edits the metadata
// of the selected entries (Name, Author, Collection, Category, Notes). It
// reads the selected records from the instrument, merges their values
// ("<Multiple Values>" where they differ), locks itself when any entry is
// write protected, and writes an edit back through an undoable action.
//
// Only the field the user changed is written: the other fields of the
// entries stay as the instrument has them.
//
// Threads: everything here on the message thread (reads of the instrument
// are short calls); only the action's bodies run on its worker thread.
#include <memory>
#include <vector>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/SoundLibrary/SoundDatabaseViewBase.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/UndoRedoThreadAction.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianMainComponent::InspectorComponent : public juce::Component,
                                                   public juce::AsyncUpdater,
                                                   public SoundDatabaseViewBase::Listener {
 public:
  static constexpr int kDefaultWidth = 200;
  static constexpr int kMinimumWidth = 100;
  static constexpr int kNameLength = 24;
  // More selected entries than this show "Transferring data" while read.
  static constexpr int kQuietRefreshLimit = 10;

  class MetadataTextEditor : public juce::TextEditor {
   public:
    MetadataTextEditor(InspectorComponent& owner, const juce::String& name);
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(juce::Component::FocusChangeType cause) override;
    void focusLost(juce::Component::FocusChangeType cause) override;

   private:
    InspectorComponent& owner_;
    juce::String text_at_focus_;
  };

  class MetadataComboBox : public juce::ComboBox {
   public:
    MetadataComboBox(InspectorComponent& owner, const juce::String& name);
    void SetEditableLook(bool read_only);
    // The shown text changed (by the user, or by a fill).
    void ShownTextChanged();

    juce::String last_text;
    int id_after_fill = 0;
    bool filled_for_multiple_values = false;

   private:
    InspectorComponent& owner_;
  };

  // The edit of the inspector's entries, run on a worker thread.
  class UpdateMetadataAction : public UndoRedoThreadAction {
   public:
    using Infos = std::vector<UldaProtocolMessage::ObjectInfo>;
    UpdateMetadataAction(const juce::String& name, Infos old_infos, Infos new_infos,
                         LibrarianMainComponent::ListComponent* list);
    ~UpdateMetadataAction() override;
    bool PerformOnThread() override;
    bool UndoOnThread() override;

   private:
    bool Write(const Infos& infos, const char* failure);
    const Infos old_infos_;
    const Infos new_infos_;
    // Reached only on the message thread.
    juce::Component::SafePointer<LibrarianMainComponent::ListComponent> list_;
  };

  InspectorComponent(LibrarianMainComponent* owner, SoundDatabaseViewBase* view);
  ~InspectorComponent() override;

  void DatabaseViewChanged(SoundDatabaseViewBase* view) override;
  void handleAsyncUpdate() override;
  void Refresh();
  // Writes the field of that editor (or "Category") to the shown entries.
  void UpdateMetadata(const juce::String& field_name);
  void FillCategoryChoices(int data_type, const juce::String& type_text, const juce::String& current_text);

  void resized() override;
  void paint(juce::Graphics& g) override;

  MetadataTextEditor& GetEditor(const juce::String& name);
  MetadataComboBox& GetCategory() { return *category_; }
  juce::Component& GetLockIcon() { return *lock_icon_; }
  const std::vector<Poco::UUID>& GetUuids() const { return uuids_; }

 private:
  LibrarianMainComponent* owner_;
  SoundDatabaseViewBase* view_;
  juce::ComponentBoundsConstrainer constrainer_;
  std::unique_ptr<juce::ResizableEdgeComponent> edge_;
  std::vector<std::unique_ptr<juce::Label>> labels_;
  std::unique_ptr<MetadataTextEditor> name_, author_, collection_, notes_;
  std::unique_ptr<MetadataComboBox> category_;
  std::unique_ptr<juce::DrawableImage> lock_icon_;
  std::vector<Poco::UUID> uuids_;
};

}  // namespace Vornalith
}  // namespace Oskavel
