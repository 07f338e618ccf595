#include "librarian/LibrarianDatabaseListModel.h"

#include <algorithm>

#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"
#include "common/src/NamedResources.h"
#include "common/src/Preferences.h"
#include "common/src/WindowRepaint.h"
#include "librarian/LibrarianSession.h"

namespace Oskavel {
namespace Vornalith {

namespace {

LibrarianDatabaseListModel::Delegate& DefaultDelegate() {
  static LibrarianDatabaseListModel::Delegate none;
  return none;
}

BrowserView::IndexSet ToIndexSet(const juce::SparseSet<int>& rows) {
  BrowserView::IndexSet indexes;
  for (int i = 0; i < rows.getNumRanges(); ++i) {
    const juce::Range<int> range = rows.getRange(i);
    indexes.AddRange(range.getStart(), range.getEnd());
  }
  return indexes;
}

// The indexes that are rows of a view of `num_rows` rows: the instrument's
// answers may name any.
juce::SparseSet<int> ToRows(const BrowserView::IndexSet& indexes, int num_rows) {
  juce::SparseSet<int> rows;
  indexes.ForEachRange([&](int begin, int end) {
    begin = juce::jmax(begin, 0);
    end = juce::jmin(end, num_rows);
    if (begin < end) rows.addRange({begin, end});
  });
  return rows;
}

juce::SparseSet<int> Within(const juce::SparseSet<int>& rows, int num_rows) {
  juce::SparseSet<int> within;
  for (int i = 0; i < rows.getNumRanges(); ++i) {
    const juce::Range<int> range = rows.getRange(i).getIntersectionWith({0, juce::jmax(0, num_rows)});
    if (!range.isEmpty()) within.addRange(range);
  }
  return within;
}

}  // namespace

std::int64_t LibrarianDatabaseListModel::CountRows(const juce::SparseSet<int>& rows) {
  // SparseSet<int>::size() sums in int.
  std::int64_t count = 0;
  for (int i = 0; i < rows.getNumRanges(); ++i) {
    const juce::Range<int> range = rows.getRange(i);
    count += static_cast<std::int64_t>(range.getEnd()) - range.getStart();
  }
  return count;
}

bool LibrarianDatabaseListModel::Selection::Resolve(RowIdSet* row_ids) const {
  if (ids_complete) {
    *row_ids = ids;
    return true;
  }
  if (view == nullptr) return false;
  RowIdSet found;
  if (!view->GetRowIDsOfIndexes(indexes, &found)) return false;
  // More ids than rows asked for is no answer.
  if (found.Count() > indexes.Count()) return false;
  *row_ids = found;
  return true;
}

bool LibrarianDatabaseListModel::Selection::ResolveVector(std::vector<std::int64_t>* row_ids) const {
  if (view == nullptr) return false;
  return view->GetRowIDVectorOfIndexes(indexes, row_ids) &&
         static_cast<std::int64_t>(row_ids->size()) <= indexes.Count();
}

LibrarianDatabaseListModel::LibrarianDatabaseListModel(juce::TableListBox* table, Delegate* delegate,
                                                       LibrarianSession& session,
                                                       std::function<void(juce::PopupMenu&)> fill_context_menu)
    : table_(table),
      delegate_(delegate != nullptr ? delegate : &DefaultDelegate()),
      has_own_delegate_(delegate != nullptr),
      session_(session),
      fill_context_menu_(std::move(fill_context_menu)),
      view_(std::make_unique<BrowserView>(session.client(), session.context().reaper, *this)) {}

LibrarianDatabaseListModel::~LibrarianDatabaseListModel() = default;

std::shared_ptr<const DatabaseRecord> LibrarianDatabaseListModel::GetRecord(int row) { return view_->PeekRecord(row); }

std::shared_ptr<const DatabaseRecord> LibrarianDatabaseListModel::GetCachedRecord(int row) const {
  return view_->CachedRecord(row);
}

int LibrarianDatabaseListModel::getNumRows() { return view_->NumRows(); }

void LibrarianDatabaseListModel::paintRowBackground(juce::Graphics& g, int row, int, int, bool selected) {
  g.fillAll(selected ? juce::Colour(0xff606060) : (row % 2 == 1 ? juce::Colour(0xff242424) : juce::Colour(0xff1b1b1b)));
}

juce::var LibrarianDatabaseListModel::GetCellText(int row, int column_id) {
  if (column_id == Columns::kRowNumber) return CellValue(nullptr, row, column_id);
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(row);
  return CellValue(record.get(), row, column_id);
}

void LibrarianDatabaseListModel::paintCell(juce::Graphics& g, int row, int column_id, int width, int height,
                                           bool selected) {
  const juce::var value = GetCellText(row, column_id);
  if (value.isVoid() || value.toString().isEmpty()) return;
  if (column_id == Columns::kWriteProtected) {
    int size = 0;
    const char* data = GetNamedResource("Lock26_png", size);
    if (data == nullptr) return;
    const juce::Image lock = juce::ImageCache::getFromMemory(data, size);
    const float side = 13.0f;
    g.drawImage(lock, juce::Rectangle<float>((static_cast<float>(width) - side) / 2.0f,
                                             (static_cast<float>(height) - side) / 2.0f, side, side),
                juce::RectanglePlacement::stretchToFit);
    return;
  }
  g.setColour(selected ? juce::Colour(0xff606060).contrasting(1.0f) : juce::Colour(0xffb3b3b3));
  g.setFont(juce::jlimit(0.1f, 10000.0f, static_cast<float>(height - 1)));
  const juce::Justification justification =
      IsNumericColumn(column_id) ? juce::Justification::centredRight : juce::Justification::centredLeft;
  g.drawText(value.toString(), 4, 0, width - 8, height, justification, true);
}

void LibrarianDatabaseListModel::cellClicked(int, int, const juce::MouseEvent& event) {
  if (event.mods.isRightButtonDown()) ShowContextMenu();
}

void LibrarianDatabaseListModel::cellDoubleClicked(int row, int column_id, const juce::MouseEvent& event) {
  delegate_->RowDoubleClicked(row, column_id, event);
}

void LibrarianDatabaseListModel::sortOrderChanged(int column_id, bool forwards) {
  const DatabaseSortCondition sort = MakeSortCondition(column_id, forwards);
  // The table tells of its first order twice (when made and when shown):
  // the same order again changes nothing.
  if (sort_sent_ && sort.SerializeAsString() == view_->GetSortCondition().SerializeAsString()) return;
  sort_sent_ = true;
  // The entries selected now stay selected at their new places.
  const RowIdSet selected = GetSelectedRowIdRanges();
  LetGoOfIndexes();
  view_->SetSortCondition(sort);
  RestoreSelection(selected);
}

juce::String LibrarianDatabaseListModel::getCellTooltip(int row, int) {
  if (!IsDatabaseTooltipNotes(session_.settings())) return {};
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(row);
  if (record == nullptr || record->id() == 0) return {};
  // A tooltip of a few lines, whatever the note's length.
  return FilterToNameCharacterSet(CutUtf8(record->info().note(), 4 * kMaxCellChars));
}

void LibrarianDatabaseListModel::selectedRowsChanged(int last_row_selected) {
  if (applying_selection_) return;
  ++selection_generation_;
  selection_pending_ = false;
  bool complete = false;
  // The ids known are of the selection before: a new one is complete only
  // when its own rows are all here (an edit must never act on the old ids).
  selected_ids_complete_ = false;
  selected_ids_ = GetSelectedRowIdRanges(&complete);
  selected_ids_complete_ = complete;
  // Rows the cache can hold arrive with their records (BrowserRowsArrived);
  // for more than that the view says which they are, unless the selection
  // changes again first.
  if (!complete && CountRows(SelectedRows()) > kPageSize * kNumPages) {
    const std::uint64_t generation = selection_generation_;
    const juce::WeakReference<LibrarianDatabaseListModel> self(this);
    view_->RowIdsOfIndexes(ToIndexSet(SelectedRows()), [self, generation](bool ok, const RowIdSet& ids) {
      LibrarianDatabaseListModel* model = self.get();
      if (model == nullptr || !ok || generation != model->selection_generation_) return;
      model->selected_ids_ = ids;
      model->selected_ids_complete_ = true;
    });
  }
  session_.context().commands.commandStatusChanged();
  delegate_->SelectionChanged(last_row_selected);
}

void LibrarianDatabaseListModel::deleteKeyPressed(int) {
  juce::ApplicationCommandTarget::InvocationInfo info(kDelete);
  info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::direct;
  session_.context().commands.invoke(info, false);
}

void LibrarianDatabaseListModel::returnKeyPressed(int) {
  if (has_own_delegate_) delegate_->ReturnKeyPressed();
}

juce::var LibrarianDatabaseListModel::getDragSourceDescription(const juce::SparseSet<int>& selected_rows) {
  // Every row must be a performance whose record is here; the record
  // carries its row id.
  juce::Array<juce::var> description;
  description.add(0);
  // More rows than are kept here: some are not here.
  if (CountRows(selected_rows) > kPageSize * kNumPages) return {};
  for (int i = 0; i < selected_rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(selected_rows[i]);
    if (record == nullptr || static_cast<int>(record->data_type()) != DataTypes::kPerformance || record->id() == 0) {
      return {};
    }
    description.add(static_cast<juce::int64>(record->id()));
  }
  return description;
}

void LibrarianDatabaseListModel::BrowserRowsArrived() {
  if (first_row_pending_ != 0 && first_row_pending_ == selection_generation_ && view_->IsCountKnown() &&
      table_ != nullptr) {
    SelectFirstRow();
    return;
  }
  // A selection whose records were on their way is known once they are here.
  if (!selected_ids_complete_ && !selection_pending_) {
    bool complete = false;
    const RowIdSet ids = GetSelectedRowIdRanges(&complete);
    if (complete) {
      selected_ids_ = ids;
      selected_ids_complete_ = true;
    }
  }
  Refresh();
}

void LibrarianDatabaseListModel::BrowserRowsChanged() {
  Refresh();
  // A selection on its way (a restore, the first row after a filter) is
  // placed by its own lookup, after this change, and tells the delegate then.
  if (selection_pending_) return;
  // The rows moved: the selected entries are found again by row id (their
  // new place tells the delegate); otherwise the delegate hears of the
  // change now.
  if (selected_ids_complete_ && selected_ids_.Count() > 0) {
    // One lookup at a time: changes reported while it is under way make
    // one more when it is answered.
    if (rows_changed_lookup_) {
      rows_changed_again_ = true;
      return;
    }
    rows_changed_lookup_ = true;
    LetGoOfIndexes();
    RestoreSelection(selected_ids_, [this] {
      rows_changed_lookup_ = false;
      if (rows_changed_again_) {
        rows_changed_again_ = false;
        BrowserRowsChanged();
      }
    });
  } else {
    delegate_->SelectionRestored();
  }
}

void LibrarianDatabaseListModel::Refresh() {
  if (table_ == nullptr) return;
  UpdateContent();
  table_->repaint();
}

void LibrarianDatabaseListModel::UpdateContent() {
  // Fewer rows cut the table's selection: that is no choice of the user's
  // (a restore or the first row follows, or the rows went).
  const bool applying = applying_selection_;
  applying_selection_ = true;
  table_->updateContent();
  applying_selection_ = applying;
}

void LibrarianDatabaseListModel::LetGoOfIndexes() {
  // The rows' places in the view that is going mean nothing in the next:
  // nothing is selected by index until the entries are found again.
  if (table_ == nullptr) return;
  applying_selection_ = true;
  table_->setSelectedRows(juce::SparseSet<int>(), juce::dontSendNotification);
  applying_selection_ = false;
}

void LibrarianDatabaseListModel::ApplySelection(const juce::SparseSet<int>& answered, std::uint64_t generation) {
  if (table_ == nullptr || generation != selection_generation_) return;
  selection_pending_ = false;
  UpdateContent();
  // Only rows the view holds: the answer is the instrument's.
  const juce::SparseSet<int> rows = Within(answered, table_->getNumRows());
  applying_selection_ = true;
  table_->setSelectedRows(rows, juce::dontSendNotification);
  applying_selection_ = false;
  const juce::int64 row_height = juce::jmax(1, table_->getRowHeight());
  juce::Viewport* viewport = table_->getViewport();
  const juce::int64 top = viewport != nullptr ? viewport->getViewPositionY() : 0;
  const juce::int64 visible = viewport != nullptr ? viewport->getViewHeight() : 0;
  // Whether a row of a range lies wholly in the visible area: its first row
  // at or below the top is the one to look at.
  bool one_visible = false;
  for (int i = 0; i < rows.getNumRanges() && !one_visible; ++i) {
    const juce::Range<int> range = rows.getRange(i);
    const juce::int64 first = juce::jmax<juce::int64>(range.getStart(), (top + row_height - 1) / row_height);
    one_visible = first < range.getEnd() && (first + 1) * row_height <= top + visible;
  }
  // A table not laid out yet has nothing visible; it shows from the top.
  if (!one_visible && visible > 0) table_->scrollToEnsureRowIsOnscreen(rows.isEmpty() ? 0 : rows[0]);
  table_->repaint();
  delegate_->SelectionRestored();
  session_.context().commands.commandStatusChanged();
}

void LibrarianDatabaseListModel::RestoreSelection(const RowIdSet& row_ids, std::function<void()> answered) {
  const std::uint64_t generation = ++selection_generation_;
  LetGoOfIndexes();
  selection_pending_ = true;
  selected_ids_ = row_ids;
  selected_ids_complete_ = true;
  const juce::WeakReference<LibrarianDatabaseListModel> self(this);
  view_->IndexesOfRowIds(row_ids, [self, generation, answered](bool ok, const IndexSet& indexes) {
    LibrarianDatabaseListModel* model = self.get();
    if (model == nullptr) return;
    // Ids the view could not place are left out of the selection.
    model->ApplySelection(ok ? ToRows(indexes, BrowserView::kMaxRows) : juce::SparseSet<int>(), generation);
    if (answered) answered();
  });
}

void LibrarianDatabaseListModel::SetSearchText(const juce::String& text) {
  if (text == search_text_) return;
  search_text_ = text;
  const RowIdSet selected = GetSelectedRowIdRanges();
  LetGoOfIndexes();
  view_->SetSearchCondition(WithKeyword(view_->GetSearchCondition(), text));
  Refresh();
  RestoreSelection(selected);
}

void LibrarianDatabaseListModel::SetTypeFilter(const std::vector<int>& types) {
  // The selection stays only when every selected entry is of a listed type;
  // the types are those of the records here (an entry not here counts as
  // of no type), so deciding asks the instrument nothing.
  bool complete = false;
  const RowIdSet selected = GetSelectedRowIdRanges(&complete);
  bool restore = complete;
  const juce::SparseSet<int> rows = SelectedRows();
  if (CountRows(rows) > kPageSize * kNumPages) restore = false;
  for (int i = 0; i < rows.size() && restore; ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(rows[i]);
    const int type = record != nullptr ? static_cast<int>(record->data_type()) : 0;
    restore = std::find(types.begin(), types.end(), type) != types.end();
  }
  LetGoOfIndexes();
  view_->SetSearchCondition(WithTypeFilter(view_->GetSearchCondition(), types));
  if (restore) {
    RestoreSelection(selected);
    return;
  }
  // The selected entries may not be listed any more: nothing is selected
  // (the filter's caller selects afresh), and whoever shows the selection
  // hears of it now.
  ++selection_generation_;
  selection_pending_ = false;
  selected_ids_ = RowIdSet();
  selected_ids_complete_ = true;
  delegate_->SelectionRestored();
  session_.context().commands.commandStatusChanged();
}

void LibrarianDatabaseListModel::SelectFirstRowWhenCounted() {
  const std::uint64_t generation = ++selection_generation_;
  selection_pending_ = true;
  const juce::WeakReference<LibrarianDatabaseListModel> self(this);
  view_->AfterPendingChanges([self, generation](int count) {
    LibrarianDatabaseListModel* model = self.get();
    if (model == nullptr || model->table_ == nullptr || generation != model->selection_generation_) return;
    if (count < 0) {
      // Not counted yet: the first row is selected when the rows arrive.
      model->first_row_pending_ = generation;
      return;
    }
    model->SelectFirstRow();
  });
}

void LibrarianDatabaseListModel::SelectFirstRow() {
  first_row_pending_ = 0;
  selection_pending_ = false;
  UpdateContent();
  // From nothing, so that the model and the inspector hear of it as when
  // the user selects, also when row 0 was selected before.
  LetGoOfIndexes();
  if (table_->getNumRows() > 0) {
    table_->selectRow(0, false, true);
    return;
  }
  selected_ids_ = RowIdSet();
  selected_ids_complete_ = true;
  delegate_->SelectionRestored();
  session_.context().commands.commandStatusChanged();
}

juce::SparseSet<int> LibrarianDatabaseListModel::SelectedRows() const {
  return table_ != nullptr ? table_->getSelectedRows() : juce::SparseSet<int>();
}

std::int64_t LibrarianDatabaseListModel::GetNumSelectedRows() const { return CountRows(SelectedRows()); }

std::vector<DatabaseRecord> LibrarianDatabaseListModel::GetCachedSelectedRecords() const {
  // A walk over the records here, not over the selected rows: a selection
  // of the whole view costs no more than the pages kept.
  const juce::SparseSet<int> rows = SelectedRows();
  std::vector<std::pair<int, std::shared_ptr<const DatabaseRecord>>> found;
  for (const auto& entry : view_->CachedRecords()) {
    if (entry.second != nullptr && rows.contains(entry.first)) found.push_back(entry);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DatabaseRecord> records;
  records.reserve(found.size());
  for (const auto& entry : found) records.push_back(*entry.second);
  return records;
}

LibrarianDatabaseListModel::RowIdSet LibrarianDatabaseListModel::GetSelectedRowIdRanges(bool* complete) const {
  // Entries on their way to their places in a changed view are those ids;
  // the table selects nothing until they are placed.
  if (selection_pending_) {
    if (complete != nullptr) *complete = selected_ids_complete_;
    return selected_ids_complete_ ? selected_ids_ : RowIdSet();
  }
  RowIdSet ids;
  const juce::SparseSet<int> rows = SelectedRows();
  bool all = true;
  // A selection larger than the rows kept here cannot be all here.
  if (CountRows(rows) > kPageSize * kNumPages) {
    all = false;
  } else {
    for (int i = 0; i < rows.size(); ++i) {
      const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(rows[i]);
      if (record == nullptr || record->id() == 0) {
        all = false;
        break;
      }
      ids.AddValue(record->id());
    }
  }
  if (!all) ids = selected_ids_complete_ ? selected_ids_ : RowIdSet();
  if (complete != nullptr) *complete = all || selected_ids_complete_;
  return ids;
}

std::vector<std::int64_t> LibrarianDatabaseListModel::GetSelectedRowIds() const {
  std::vector<std::int64_t> ids;
  const juce::SparseSet<int> rows = SelectedRows();
  if (CountRows(rows) > kPageSize * kNumPages) return ids;
  for (int i = 0; i < rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(rows[i]);
    if (record == nullptr || record->id() == 0) return {};
    ids.push_back(record->id());
  }
  return ids;
}

std::vector<Poco::UUID> LibrarianDatabaseListModel::GetSelectedUuids() const {
  std::vector<Poco::UUID> uuids;
  const juce::SparseSet<int> rows = SelectedRows();
  for (int i = 0; i < rows.size(); ++i) {
    Poco::UUID uuid;
    if (const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(rows[i])) {
      UuidFromBytes(record->info().uuid(), &uuid);
    }
    uuids.push_back(uuid);
  }
  return uuids;
}

int LibrarianDatabaseListModel::GetDataTypeOfRowId(std::int64_t row_id) const {
  for (const auto& [index, record] : view_->CachedRecords()) {
    if (record != nullptr && record->id() == row_id) return static_cast<int>(record->data_type());
  }
  return 0;
}

bool LibrarianDatabaseListModel::SelectionIsAllOfType(int data_type) const {
  const juce::SparseSet<int> rows = SelectedRows();
  // More rows than are kept here: some are not here, of no known type.
  if (CountRows(rows) > kPageSize * kNumPages) return false;
  for (int i = 0; i < rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetCachedRecord(rows[i]);
    const int type = record != nullptr ? static_cast<int>(record->data_type()) : 0;
    if (type != data_type) return false;
  }
  return true;
}

LibrarianDatabaseListModel::Selection LibrarianDatabaseListModel::GetSelection() const {
  Selection selection;
  selection.indexes = ToIndexSet(SelectedRows());
  bool complete = false;
  selection.ids = GetSelectedRowIdRanges(&complete);
  selection.ids_complete = complete;
  selection.view = view_->View();
  return selection;
}

bool LibrarianDatabaseListModel::AnySelectedRowWriteProtected() const {
  // The rows here, not the selected rows: a selection of the whole library
  // costs no more than the pages kept.
  const juce::SparseSet<int> rows = SelectedRows();
  for (const auto& [index, record] : view_->CachedRecords()) {
    if (record != nullptr && record->info().write_protected() && rows.contains(index)) return true;
  }
  return false;
}

juce::String LibrarianDatabaseListModel::GetNameOfRow(int row) {
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(row);
  if (record == nullptr) return {};
  const std::string name = CutUtf8(record->info().name());
  return juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
}

void LibrarianDatabaseListModel::SelectRowIds(const RowIdSet& row_ids) { RestoreSelection(row_ids); }

void LibrarianDatabaseListModel::ShowContextMenu() {
  juce::ApplicationCommandManager& commands = session_.context().commands;
  commands.commandStatusChanged();
  juce::PopupMenu menu;
  if (fill_context_menu_) fill_context_menu_(menu);
  menu.setLookAndFeel(&session_.context().look_and_feel);
  // Shown without a modal loop; a chosen item invokes its command.
  ShowMenuAndRepaintAfter(menu, juce::PopupMenu::Options().withMousePosition());
}

}  // namespace Vornalith
}  // namespace Oskavel
