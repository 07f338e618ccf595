#pragma once
// The model behind the browser's sound table: the browser's view on the
// instrument (BrowserView: pages of 20 records, 10 pages), the cells painted
// from the records that are here, the search text, the type filter and the
// sort column applied to the view, the selection kept across those changes
// by row id, the selection as a drag of performances, and the context menu
// of the browser's commands.
//
// Nothing here waits for the instrument: a row not here yet is painted
// blank and fetched, the count is the last one known, and the lookups that
// carry the selection across a change come back later. A selection the user
// makes meanwhile wins over one being carried across.
//
// Threads: the message thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/BrowserLogic.h"
#include "librarian/BrowserView.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;

class LibrarianDatabaseListModel : public juce::TableListBoxModel, public BrowserView::Listener {
 public:
  static constexpr int kPageSize = BrowserView::kPageSize;
  static constexpr int kNumPages = BrowserView::kNumPages;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void RowDoubleClicked(int row, int column_id, const juce::MouseEvent& event) {}
    // The user changed the selection.
    virtual void SelectionChanged(int last_row_selected) {}
    // The model carried the selection across a change of the rows.
    virtual void SelectionRestored() {}
    virtual void ReturnKeyPressed() {}
  };

  using RowIdSet = BrowserView::RowIdSet;
  using IndexSet = BrowserView::IndexSet;

  // The selection as a job takes it to a worker: the rows' indexes, the ids
  // known for them, and the view to find the others in.
  struct Selection {
    IndexSet indexes;
    // Complete when `ids_complete`; otherwise the worker finds them from
    // the indexes (Resolve).
    RowIdSet ids;
    bool ids_complete = false;
    std::shared_ptr<RemoteSoundDatabaseView> view;
    // The row ids of the selection: the known ones, or asked of the view
    // (on a worker: it waits for the instrument). False when it did not answer.
    bool Resolve(RowIdSet* row_ids) const;
    bool ResolveVector(std::vector<std::int64_t>* row_ids) const;
  };

  // Opens the browser's view for the session. The table is not owned; the
  // delegate may be null. `fill_context_menu` fills the right-click menu.
  LibrarianDatabaseListModel(juce::TableListBox* table, Delegate* delegate, LibrarianSession& session,
                             std::function<void(juce::PopupMenu&)> fill_context_menu);
  ~LibrarianDatabaseListModel() override;

  // juce::TableListBoxModel.
  int getNumRows() override;
  void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
  void paintCell(juce::Graphics& g, int row, int column_id, int width, int height, bool selected) override;
  void cellClicked(int row, int column_id, const juce::MouseEvent& event) override;
  void cellDoubleClicked(int row, int column_id, const juce::MouseEvent& event) override;
  void sortOrderChanged(int column_id, bool forwards) override;
  juce::String getCellTooltip(int row, int column_id) override;
  void selectedRowsChanged(int last_row_selected) override;
  void deleteKeyPressed(int last_row_selected) override;
  void returnKeyPressed(int last_row_selected) override;
  juce::var getDragSourceDescription(const juce::SparseSet<int>& selected_rows) override;

  // BrowserView::Listener.
  void BrowserRowsArrived() override;
  void BrowserRowsChanged() override;

  juce::var GetCellText(int row, int column_id);
  void SetSearchText(const juce::String& text);
  const juce::String& GetSearchText() const { return search_text_; }
  void SetTypeFilter(const std::vector<int>& types);
  // Selects the first row once the view's changes asked for so far are
  // done and the rows are counted, unless the user selects first.
  void SelectFirstRowWhenCounted();

  // The selection's row ids as far as they are known here (the records of
  // the selected rows that are here); `complete` tells whether all are.
  RowIdSet GetSelectedRowIdRanges(bool* complete = nullptr) const;
  // The selected rows' ids in index order, when all are known.
  std::vector<std::int64_t> GetSelectedRowIds() const;
  std::vector<Poco::UUID> GetSelectedUuids() const;
  // The data type of a row of the view whose record is here; 0 otherwise.
  int GetDataTypeOfRowId(std::int64_t row_id) const;
  bool SelectionIsAllOfType(int data_type) const;
  // The selection for a job on a worker.
  Selection GetSelection() const;
  // Selects the rows of these ids once the view has told where they are
  // (ids not in the view are left out; an empty set clears the selection).
  void SelectRowIds(const RowIdSet& row_ids);
  // Whether the selection shown is the one meant: no lookup of where the
  // selected entries went and no first row are on their way.
  bool SelectionSettled() const { return !selection_pending_ && first_row_pending_ == 0 && !rows_changed_lookup_; }
  void ShowContextMenu();

  // The record of a row when it is here, or null; it is fetched otherwise.
  std::shared_ptr<const DatabaseRecord> GetRecord(int row);
  // The record of a row only when it is here; nothing is fetched.
  std::shared_ptr<const DatabaseRecord> GetCachedRecord(int row) const;
  juce::String GetNameOfRow(int row);
  // Read from the records that are here: rows whose record is not here
  // count as not protected.
  bool AnySelectedRowWriteProtected() const;
  std::int64_t GetNumSelectedRows() const;
  // The records of the selected rows that are here, in index order.
  std::vector<DatabaseRecord> GetCachedSelectedRecords() const;
  // The number of rows in the set, counted in 64 bits.
  static std::int64_t CountRows(const juce::SparseSet<int>& rows);

  BrowserView& GetView() { return *view_; }

 private:
  juce::SparseSet<int> SelectedRows() const;
  // Clears the table's selection without taking it for the user's choice;
  // the selected ids stay as they are.
  void LetGoOfIndexes();
  // Shows the rows as `rows` without telling the model (the table's own
  // selection change), unless the user selected anew since `generation`.
  void ApplySelection(const juce::SparseSet<int>& rows, std::uint64_t generation);
  // Asks the view where the ids are now and selects them there.
  // `answered` runs on the message thread when the view has answered.
  void RestoreSelection(const RowIdSet& row_ids, std::function<void()> answered = nullptr);
  void Refresh();
  // The table's updateContent, without taking what it does to the
  // selection for the user's choice.
  void UpdateContent();
  void SelectFirstRow();

  juce::TableListBox* table_;
  Delegate* delegate_;
  bool has_own_delegate_;
  LibrarianSession& session_;
  std::function<void(juce::PopupMenu&)> fill_context_menu_;
  std::unique_ptr<BrowserView> view_;
  juce::String search_text_;
  // The selection's ids as last known, and whether all are; counts every
  // change of the selection, so that late answers about an older one are
  // dropped.
  RowIdSet selected_ids_;
  bool selected_ids_complete_ = true;
  std::uint64_t selection_generation_ = 0;
  bool sort_sent_ = false;
  // A lookup for a change of the rows is under way; another was asked for.
  bool rows_changed_lookup_ = false;
  bool rows_changed_again_ = false;
  // The selection generation that still waits for the rows to select the
  // first one; 0 for none.
  std::uint64_t first_row_pending_ = 0;
  // Whether a selection is on its way (a lookup or a count to be answered).
  bool selection_pending_ = false;
  // Set while the model changes the table's selection itself.
  bool applying_selection_ = false;

  JUCE_DECLARE_WEAK_REFERENCEABLE(LibrarianDatabaseListModel)
};

}  // namespace Vornalith
}  // namespace Oskavel
