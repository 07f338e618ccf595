#pragma once
// InspectorComponent: the panel on the right of the browser that shows and edits the metadata
// of the selected entries (Name, Author, Collection, Category, Notes). It
// reads the selected records from the instrument, merges their values
// ("<Multiple Values>" where they differ), locks itself when any entry is
// write protected, and writes an edit back through an undoable action.
//
// Only the field the user changed is written: the other fields of the
// entries stay as the instrument has them.
//
// Threads: everything here on the message thread. Entries whose records
// are not in the table's cache are read on the session's read queue; the
// edit's body runs on the presenter's worker.
#include <memory>
#include <vector>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/SoundLibrary/SoundDatabaseViewBase.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianDatabaseListModel.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;

class InspectorComponent : public juce::Component {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // Return was pressed in a field: the table takes the keyboard again.
    virtual void InspectorReturnPressed() {}
    // An edit wrote these rows.
    virtual void InspectorWroteRows(const SoundDatabaseViewBase::RowIdSet& row_ids) {}
  };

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

  InspectorComponent(LibrarianSession& session, Listener& listener);
  ~InspectorComponent() override;

  // Shows the metadata of the model's selected entries: at once when their
  // records are here (and they are few), else once they are read.
  void Refresh(const LibrarianDatabaseListModel& model);
  // Whether a read of the entries is under way.
  bool IsReading() const { return reading_; }
  // Writes the field of that editor (or "Category") to the shown entries.
  void UpdateMetadata(const juce::String& field_name);
  void FillCategoryChoices(int data_type, const juce::String& type_text, const juce::String& current_text);

  void resized() override;
  void paint(juce::Graphics& g) override;

  MetadataTextEditor& GetEditor(const juce::String& name);
  // Return in a field: the table takes the keyboard again.
  void ReturnPressed() { listener_.InspectorReturnPressed(); }
  MetadataComboBox& GetCategory() { return *category_; }
  juce::Component& GetLockIcon() { return *lock_icon_; }
  const std::vector<Poco::UUID>& GetUuids() const { return uuids_; }

 private:
  void ShowFields(bool shown);
  void ShowRecords(const std::vector<DatabaseRecord>& records);
  void ShowMerged(const MergedMetadata& merged);

  LibrarianSession& session_;
  Listener& listener_;
  std::uint64_t refresh_generation_ = 0;
  bool reading_ = false;
  bool refresh_again_ = false;
  // The model of the last refresh (it outlives the inspector).
  const LibrarianDatabaseListModel* model_ = nullptr;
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
