#pragma once
// The browser's sound table: a table of the instrument's database rows with
// its model, its nine columns, its look, the current type filter and what
// the user's preferences make of double-clicks and selection changes. The
// header's layout is kept in the preferences ("TableLayout"), written 500 ms
// after the last change.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/LibrarianDatabaseListModel.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;

class ListComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public LibrarianDatabaseListModel::Delegate,
                      public juce::TableHeaderComponent::Listener,
                      public juce::Timer {
 public:
  static constexpr int kRowHeight = 15;
  static constexpr int kLayoutSaveDelayMs = 500;

  class Listener {
   public:
    virtual ~Listener() = default;
    // The user changed the selection.
    virtual void ListSelectionChanged() {}
    // The table carried the selection across a change of its rows.
    virtual void ListSelectionRestored() {}
    // A set list is to be shown in its window.
    virtual void ListSetListOpenRequested(std::int64_t row_id) {}
  };

  class LookAndFeel : public juce::LookAndFeel_V4 {
   public:
    LookAndFeel();
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name,
                               int column_id, int width, int height, bool is_mouse_over, bool is_mouse_down,
                               int column_flags) override;
    // The browser's wait cursor shows over the table too.
    juce::MouseCursor getMouseCursorFor(juce::Component& component) override;
  };

  // `fill_context_menu` fills the right-click menu of the table.
  ListComponent(LibrarianSession& session, Listener& listener, std::function<void(juce::PopupMenu&)> fill_context_menu);
  ~ListComponent() override;

  void resized() override;

  void RowDoubleClicked(int row, int column_id, const juce::MouseEvent& event) override;
  void SelectionChanged(int last_row_selected) override;
  void SelectionRestored() override;

  void tableColumnsChanged(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void tableColumnsResized(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void tableSortOrderChanged(juce::TableHeaderComponent*) override { HeaderChanged(); }
  void timerCallback() override;

  // Sets the filter of the button at that index.
  void SetTypeFilter(int button_index);
  bool FilterIncludesSetLists() const;
  const std::vector<int>& GetTypeFilter() const { return type_filter_; }

  juce::TableListBox& GetTable() { return *table_; }
  LibrarianDatabaseListModel& GetModel() { return *model_; }

 private:
  void HeaderChanged();

  LibrarianSession& session_;
  Listener& listener_;
  std::unique_ptr<juce::TableListBox> table_;
  std::unique_ptr<LibrarianDatabaseListModel> model_;
  std::unique_ptr<LookAndFeel> lookAndFeel_;
  std::vector<int> type_filter_;
};

}  // namespace Vornalith
}  // namespace Oskavel
