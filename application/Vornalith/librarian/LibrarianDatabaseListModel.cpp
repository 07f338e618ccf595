#include "librarian/LibrarianDatabaseListModel.h"

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "common/src/ApplicationBase.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianLookAndFeel.h"
#include "common/src/NamedResources.h"
#include "common/src/Preferences.h"

namespace Oskavel {
namespace Vornalith {

namespace {

LibrarianDatabaseListModel::Delegate& DefaultDelegate() {
  static LibrarianDatabaseListModel::Delegate none;
  return none;
}

SoundDatabaseViewBase::IndexSet ToIndexSet(const juce::SparseSet<int>& rows) {
  SoundDatabaseViewBase::IndexSet indexes;
  for (int i = 0; i < rows.getNumRanges(); ++i) {
    const juce::Range<int> range = rows.getRange(i);
    indexes.AddRange(range.getStart(), range.getEnd());
  }
  return indexes;
}

juce::ApplicationCommandManager* Commands() {
  ApplicationBase* app = ApplicationBase::GetInstance();
  return app != nullptr ? app->commandManager.get() : nullptr;
}

}  // namespace

LibrarianDatabaseListModel::LibrarianDatabaseListModel(juce::TableListBox* table, Delegate* delegate, Client* client)
    : table_(table),
      delegate_(delegate != nullptr ? delegate : &DefaultDelegate()),
      has_own_delegate_(delegate != nullptr) {
  if (client == nullptr) client = OskavelClient::Instance();
  view_ = std::make_unique<RemoteSoundDatabaseView>(client, nullptr);
  view_->AddListener(this);
  view_->EnableCache(kPageSize, kNumPages);
}

LibrarianDatabaseListModel::~LibrarianDatabaseListModel() {
  view_->RemoveListener(this);
  cancelPendingUpdate();
  view_.reset();
}

SoundDatabaseViewBase::Cache* LibrarianDatabaseListModel::GetCache() const { return view_->GetCache(); }

std::shared_ptr<const DatabaseRecord> LibrarianDatabaseListModel::GetRecord(int row) {
  SoundDatabaseViewBase::Cache* cache = GetCache();
  if (cache == nullptr || row < 0) return nullptr;
  return cache->GetRecord(row);
}

int LibrarianDatabaseListModel::getNumRows() {
  SoundDatabaseViewBase::Cache* cache = GetCache();
  return cache != nullptr ? cache->GetNumRecords() : 0;
}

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
  const RowIdSet selected = GetSelectedRowIdRanges();
  view_->SetSortCondition(MakeSortCondition(column_id, forwards));
  SelectRowIds(selected);
}

juce::String LibrarianDatabaseListModel::getCellTooltip(int row, int) {
  ApplicationBase* app = ApplicationBase::GetInstance();
  juce::PropertySet* settings = app != nullptr ? app->applicationProperties.getUserSettings() : nullptr;
  if (settings == nullptr || !IsDatabaseTooltipNotes(*settings)) return {};
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(row);
  if (record == nullptr || record->id() == 0) return {};
  return FilterToNameCharacterSet(record->info().note());
}

void LibrarianDatabaseListModel::selectedRowsChanged(int last_row_selected) {
  {
    const RowIdSet ids = GetSelectedRowIdRanges();
    std::lock_guard<std::mutex> lock(restore_mutex_);
    selected_ids_ = ids;
  }
  if (juce::ApplicationCommandManager* commands = Commands()) commands->commandStatusChanged();
  delegate_->SelectionChanged(last_row_selected);
}

void LibrarianDatabaseListModel::deleteKeyPressed(int) {
  if (juce::ApplicationCommandManager* commands = Commands()) {
    juce::ApplicationCommandTarget::InvocationInfo info(kDelete);
    info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::direct;
    commands->invoke(info, false);
  }
}

void LibrarianDatabaseListModel::returnKeyPressed(int) {
  if (has_own_delegate_) delegate_->ReturnKeyPressed();
}

juce::var LibrarianDatabaseListModel::getDragSourceDescription(const juce::SparseSet<int>& selected_rows) {
  for (int i = 0; i < selected_rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetRecord(selected_rows[i]);
    if (record == nullptr || static_cast<int>(record->data_type()) != DataTypes::kPerformance) return {};
  }
  std::vector<std::int64_t> ids;
  if (!view_->GetRowIDVectorOfIndexes(ToIndexSet(selected_rows), &ids)) return {};
  juce::Array<juce::var> description;
  description.add(0);
  for (const std::int64_t id : ids) description.add(static_cast<juce::int64>(id));
  return description;
}

void LibrarianDatabaseListModel::DatabaseViewChanged(SoundDatabaseViewBase*) {
  view_changed_ = true;
  UpdateNowOrLater();
}

void LibrarianDatabaseListModel::UpdateNowOrLater() {
  if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
      juce::MessageManager::getInstance()->isThisTheMessageThread()) {
    // At once, also with an update pending: this one does all it would, and
    // a later one must not put back a selection older than the user's.
    cancelPendingUpdate();
    handleAsyncUpdate();
  } else {
    triggerAsyncUpdate();
  }
}

void LibrarianDatabaseListModel::handleAsyncUpdate() {
  if (table_ == nullptr) return;
  bool pending = false;
  juce::SparseSet<int> rows;
  RowIdSet selected_ids;
  {
    std::lock_guard<std::mutex> lock(restore_mutex_);
    pending = restore_pending_;
    rows = rows_to_restore_;
    restore_pending_ = false;
    selected_ids = selected_ids_;
  }
  if (view_changed_.exchange(false) && !pending && selected_ids.Count() > 0) {
    // The rows moved: the selected entries are found again by row id.
    SoundDatabaseViewBase::IndexSet indexes;
    if (view_->GetIndexesOfRowIDs(selected_ids, &indexes)) {
      rows.clear();
      indexes.ForEachRange([&](int begin, int end) { rows.addRange({begin, end}); });
      pending = true;
    }
  }
  table_->updateContent();
  if (pending) {
      table_->setSelectedRows(rows, juce::dontSendNotification);
    const int row_height = table_->getRowHeight();
    const int top = table_->getViewport() != nullptr ? table_->getViewport()->getViewPositionY() : 0;
    const int visible = table_->getViewport() != nullptr ? table_->getViewport()->getViewHeight() : 0;
    bool one_visible = false;
    for (int i = 0; i < rows.size() && !one_visible; ++i) {
      const int row = rows[i];
      one_visible = row * row_height >= top && (row + 1) * row_height <= top + visible;
    }
    // A table not laid out yet has nothing visible; it shows from the top.
    if (!one_visible && visible > 0) table_->scrollToEnsureRowIsOnscreen(rows.isEmpty() ? 0 : rows[0]);
  }
  table_->repaint();
}

void LibrarianDatabaseListModel::SetSearchText(const juce::String& text) {
  if (text == search_text_) return;
  search_text_ = text;
  const SoundDatabaseViewBase::SearchCondition condition = WithKeyword(view_->GetSearchCondition(), text);
  const RowIdSet selected = GetSelectedRowIdRanges();
  view_->SetSearchCondition(condition);
  if (table_ != nullptr) table_->updateContent();
  SelectRowIds(selected);
}

void LibrarianDatabaseListModel::SetTypeFilter(const std::vector<int>& types) {
  const SoundDatabaseViewBase::SearchCondition condition = WithTypeFilter(view_->GetSearchCondition(), types);
  const RowIdSet selected = GetSelectedRowIdRanges();
  bool restore = true;
  selected.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t id = begin; id < end && restore; ++id) {
      const int type = GetDataTypeOfRowId(id);
      restore = std::find(types.begin(), types.end(), type) != types.end();
    }
  });
  view_->SetSearchCondition(condition);
  if (restore) {
    SelectRowIds(selected);
  } else {
    // The selected entries are not listed any more: the rows are read again
    // now, with nothing selected (the filter's caller selects afresh).
    SelectRowIds(RowIdSet());
  }
}

juce::SparseSet<int> LibrarianDatabaseListModel::SelectedRows() const {
  return table_ != nullptr ? table_->getSelectedRows() : juce::SparseSet<int>();
}

int LibrarianDatabaseListModel::GetNumSelectedRows() const { return SelectedRows().size(); }

LibrarianDatabaseListModel::RowIdSet LibrarianDatabaseListModel::GetSelectedRowIdRanges() {
  RowIdSet ids;
  const juce::SparseSet<int> rows = SelectedRows();
  if (!rows.isEmpty()) view_->GetRowIDsOfIndexes(ToIndexSet(rows), &ids);
  return ids;
}

std::vector<std::int64_t> LibrarianDatabaseListModel::GetSelectedRowIds() {
  std::vector<std::int64_t> ids;
  const juce::SparseSet<int> rows = SelectedRows();
  if (!rows.isEmpty()) view_->GetRowIDVectorOfIndexes(ToIndexSet(rows), &ids);
  return ids;
}

std::vector<Poco::UUID> LibrarianDatabaseListModel::GetSelectedUuids() {
  std::vector<Poco::UUID> uuids;
  const juce::SparseSet<int> rows = SelectedRows();
  for (int i = 0; i < rows.size(); ++i) {
    Poco::UUID uuid;
    if (const std::shared_ptr<const DatabaseRecord> record = GetRecord(rows[i])) {
      UuidFromBytes(record->info().uuid(), &uuid);
    }
    uuids.push_back(uuid);
  }
  return uuids;
}

int LibrarianDatabaseListModel::GetDataTypeOfRowId(std::int64_t row_id) {
  const int index = view_->GetIndexOfRowID(row_id);
  if (index < 0) return 0;
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(index);
  return record != nullptr ? static_cast<int>(record->data_type()) : 0;
}

bool LibrarianDatabaseListModel::SelectionIsAllOfType(int data_type) {
  const juce::SparseSet<int> rows = SelectedRows();
  for (int i = 0; i < rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetRecord(rows[i]);
    const int type = record != nullptr ? static_cast<int>(record->data_type()) : 0;
    if (type != data_type) return false;
  }
  return true;
}

bool LibrarianDatabaseListModel::AnySelectedRowWriteProtected() {
  const juce::SparseSet<int> rows = SelectedRows();
  for (int i = 0; i < rows.size(); ++i) {
    const std::shared_ptr<const DatabaseRecord> record = GetRecord(rows[i]);
    if (record != nullptr && record->info().write_protected()) return true;
  }
  return false;
}

juce::String LibrarianDatabaseListModel::GetNameOfRow(int row) {
  const std::shared_ptr<const DatabaseRecord> record = GetRecord(row);
  return record != nullptr ? juce::String::fromUTF8(record->info().name().c_str()) : juce::String();
}

void LibrarianDatabaseListModel::SelectRowIds(const RowIdSet& row_ids) {
  {
    std::lock_guard<std::mutex> lock(restore_mutex_);
    selected_ids_ = row_ids;
  }
  juce::SparseSet<int> rows;
  if (row_ids.Count() > 0) {
    SoundDatabaseViewBase::IndexSet indexes;
    if (view_->GetIndexesOfRowIDs(row_ids, &indexes)) {
      indexes.ForEachRange([&](int begin, int end) { rows.addRange({begin, end}); });
    }
  }
  SetSelectionToRestore(&rows);
}

void LibrarianDatabaseListModel::SetSelectionToRestore(const juce::SparseSet<int>* rows) {
  if (rows != nullptr) {
    std::lock_guard<std::mutex> lock(restore_mutex_);
    rows_to_restore_ = *rows;
    restore_pending_ = true;
  }
  UpdateNowOrLater();
}

void LibrarianDatabaseListModel::ShowContextMenu() {
  juce::ApplicationCommandManager* commands = Commands();
  if (commands == nullptr) return;
  commands->commandStatusChanged();
  juce::PopupMenu menu;
  menu.addCommandItem(commands, kExport);
  menu.addCommandItem(commands, kExportBundle);
  menu.addSeparator();
  menu.addCommandItem(commands, kDelete);
  menu.addCommandItem(commands, kDuplicate);
  menu.addSeparator();
  menu.addCommandItem(commands, kNewSetList);
  menu.addCommandItem(commands, kOpenSetListEditor);
  menu.addCommandItem(commands, kSelectOnSynth);
  ApplicationBase* app = ApplicationBase::GetInstance();
  if (app != nullptr && app->lookAndFeel != nullptr) menu.setLookAndFeel(app->lookAndFeel.get());
  // Shown without a modal loop; a chosen item invokes its command.
  menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition());
}

}  // namespace Vornalith
}  // namespace Oskavel
