#pragma once
// The browser's sound table: a table of the instrument's database rows with
// its model, its nine columns, its look, the current type filter and what
// the user's preferences make of double-clicks and selection changes. The
// header's layout is kept in the preferences ("TableLayout"), written 500 ms
// after the last change.
#include <cstdint>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianMainComponent.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianMainComponent::ListComponent : public juce::Component,
                                              public juce::DragAndDropContainer,
                                              public LibrarianDatabaseListModel::Delegate,
                                              public juce::TableHeaderComponent::Listener,
                                              public juce::Timer {
 public:
  static constexpr int kRowHeight = 15;
  static constexpr int kLayoutSaveDelayMs = 500;

  class LookAndFeel : public juce::LookAndFeel_V4 {
   public:
    LookAndFeel();
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name,
                               int column_id, int width, int height, bool is_mouse_over, bool is_mouse_down,
                               int column_flags) override;
  };

  // The owner is asked for the inspector and the search field; it may be null.
  explicit ListComponent(LibrarianMainComponent* owner = nullptr);
  ~ListComponent() override;

  void resized() override;

  void RowDoubleClicked(int row, int column_id, const juce::MouseEvent& event) override;
  void SelectionChanged(int last_row_selected) override;

  void tableColumnsChanged(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void tableColumnsResized(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void tableSortOrderChanged(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void timerCallback() override;

  // Sets the filter of the button at that index and clears the search field.
  void SetTypeFilter(int button_index);
  bool FilterIncludesSetLists() const;
  const std::vector<int>& GetTypeFilter() const { return type_filter_; }

  juce::TableListBox& GetTable() { return *table_; }
  LibrarianDatabaseListModel& GetModel() { return *model_; }

 private:
  void HeaderChanged();

  LibrarianMainComponent* owner_;
  std::unique_ptr<juce::TableListBox> table_;
  std::unique_ptr<LibrarianDatabaseListModel> model_;
  std::unique_ptr<LookAndFeel> lookAndFeel_;
  std::vector<int> type_filter_;
};

// Selects a performance (5) or a set list (16) on the instrument; any other
// type does nothing. Values go as internal changes; missing objects are
// skipped.
void SelectObjectOnSynth(std::int64_t row_id, int data_type);

}  // namespace Vornalith
}  // namespace Oskavel
