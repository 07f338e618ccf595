#pragma once
// The model behind the browser's sound table: a database view on the
// instrument with its read-ahead cache (pages of 20 records, 10 pages), the
// cells painted from the cached records, the search text, the type filter
// and the sort column applied to the view, the selection kept across those
// changes by row id, the selection as a drag of performances, and the
// context menu of the browser's commands.
//
// Threads: the table's callbacks and the operations below run on the
// message thread, except SelectRowIds and SetSelectionToRestore, which may
// come from any thread and leave the table to the asynchronous update. The
// view tells of changes on the client's "Client" thread; the model then only
// triggers its update.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"
#include "librarian/BrowserLogic.h"

namespace Oskavel {

class Client;

namespace Vornalith {

class LibrarianDatabaseListModel : public juce::TableListBoxModel,
                                   public SoundDatabaseViewBase::Listener,
                                   public juce::AsyncUpdater {
 public:
  static constexpr int kPageSize = 20;
  static constexpr int kNumPages = 10;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void RowDoubleClicked(int row, int column_id, const juce::MouseEvent& event) {}
    virtual void SelectionChanged(int last_row_selected) {}
    virtual void ReturnKeyPressed() {}
  };

  using RowIdSet = SoundDatabaseViewBase::RowIdSet;

  // Opens a view for the client (the running one when null). The table is
  // not owned; the delegate may be null.
  LibrarianDatabaseListModel(juce::TableListBox* table, Delegate* delegate, Client* client = nullptr);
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

  // SoundDatabaseViewBase::Listener.
  void DatabaseViewChanged(SoundDatabaseViewBase* view) override;
  void handleAsyncUpdate() override;

  juce::var GetCellText(int row, int column_id);
  void SetSearchText(const juce::String& text);
  const juce::String& GetSearchText() const { return search_text_; }
  void SetTypeFilter(const std::vector<int>& types);

  RowIdSet GetSelectedRowIdRanges();
  std::vector<std::int64_t> GetSelectedRowIds();
  std::vector<Poco::UUID> GetSelectedUuids();
  int GetDataTypeOfRowId(std::int64_t row_id);
  bool SelectionIsAllOfType(int data_type);
  void SelectRowIds(const RowIdSet& row_ids);
  void SetSelectionToRestore(const juce::SparseSet<int>* rows);
  void ShowContextMenu();

  // The cached record of a row, or null.
  std::shared_ptr<const DatabaseRecord> GetRecord(int row);
  juce::String GetNameOfRow(int row);
  bool AnySelectedRowWriteProtected();
  int GetNumSelectedRows() const;

  RemoteSoundDatabaseView* GetView() const { return view_.get(); }
  SoundDatabaseViewBase::Cache* GetCache() const;

 private:
  juce::SparseSet<int> SelectedRows() const;
  // On the message thread the update runs at once; elsewhere it is posted.
  void UpdateNowOrLater();

  juce::TableListBox* table_;
  Delegate* delegate_;
  bool has_own_delegate_;
  std::unique_ptr<RemoteSoundDatabaseView> view_;
  juce::String search_text_;

  std::mutex restore_mutex_;
  bool restore_pending_ = false;
  juce::SparseSet<int> rows_to_restore_;
  // The row ids of the selection as last set, so that a change of the
  // view's rows keeps the same entries selected, wherever they move.
  RowIdSet selected_ids_;
  std::atomic<bool> view_changed_{false};

  JUCE_DECLARE_WEAK_REFERENCEABLE(LibrarianDatabaseListModel)
};

}  // namespace Vornalith
}  // namespace Oskavel
