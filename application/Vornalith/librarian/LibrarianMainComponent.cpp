#include "librarian/LibrarianMainComponent.h"

#include "common/src/ApplicationBase.h"
#include "common/src/CommandIds.h"
#include "librarian/HeaderComponent.h"
#include "librarian/InspectorComponent.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/ListComponent.h"

namespace Oskavel {
namespace Vornalith {

void ClearApplicationBusy() {
  if (ApplicationBase* app = ApplicationBase::GetInstance()) app->ClearBusy();
}

void MarkApplicationBusy() {
  if (ApplicationBase* app = ApplicationBase::GetInstance()) app->SetBusy();
}

namespace {

// Ends a busy period also when the command unwinds with an exception.
class BusyPeriod {
 public:
  BusyPeriod() { MarkApplicationBusy(); }
  ~BusyPeriod() { ClearApplicationBusy(); }
  BusyPeriod(const BusyPeriod&) = delete;
  BusyPeriod& operator=(const BusyPeriod&) = delete;
};

struct CommandText {
  juce::CommandID id;
  const char* name;
  const char* description;
  const char* category;
};

constexpr CommandText kCommandTexts[] = {
    {kBackup, "Backup...", "Backup the system", "General"},
    {kRestore, "Restore...", "Restore from a saved backup", "General"},
    {kImport, "Import...", "Import object into database", "General"},
    {kExport, "Export...", "Export selected objects", "General"},
    {kExportBundle, "Export Bundle...", "Export selected objects in a single bundle file", "General"},
    {kDuplicate, "Duplicate", "Duplicate selected items", "Editing"},
    {kNewSetList, "New Set List", "Create a new empty set list", "Editing"},
    {kOpenSetListEditor, "Open Set List Editor", "Open set list edit window for selected set list", "Editing"},
    {kSelectOnSynth, "Select On Synth", "Select performance on synth", "General"},
    {kDelete, "Delete", "Delete selected objects", "Editing"},
    {kSelectAll, "Select All", "Select all objects", "Editing"},
    {kDeselectAll, "Deselect All", "Clears selection", "Editing"},
};

}  // namespace

LibrarianMainComponent::LibrarianMainComponent() {
  header_ = std::make_unique<HeaderComponent>(this);
  addAndMakeVisible(*header_);
  setSize(800, 600);
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (app->commandManager != nullptr) {
      app->commandManager->registerAllCommandsForTarget(this);
      app->commandManager->getKeyMappings()->resetToDefaultMappings();
      addKeyListener(app->commandManager->getKeyMappings());
    }
  }
}

LibrarianMainComponent::~LibrarianMainComponent() {
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (app->commandManager != nullptr) removeKeyListener(app->commandManager->getKeyMappings());
  }
  inspector_.reset();
  list_.reset();
  select_buttons_.reset();
  header_.reset();
  cancelPendingUpdate();
}

LibrarianDatabaseListModel* LibrarianMainComponent::GetListModel() const {
  return list_ != nullptr ? &list_->GetModel() : nullptr;
}

void LibrarianMainComponent::resized() {
  int w = getWidth();
  const int h = juce::jmin(getHeight(), kHeaderHeight);
  header_->setBounds(0, 0, w, h);
  int rest = getHeight() - h;
  connectionComponent->setBounds(0, h, w, rest);
  ApplicationBase* app = ApplicationBase::GetInstance();
  if (app == nullptr || !app->isConnected || list_ == nullptr) return;
  const int row = juce::jmin(rest, kSelectButtonsHeight);
  if (select_buttons_ != nullptr) select_buttons_->setBounds(0, h, w, row);
  const int y = h + row;
  rest -= row;
  if (inspector_ != nullptr && inspector_->isVisible()) {
    const int iw = juce::jmin(w, inspector_->getWidth());
    inspector_->setBounds(w - iw, y, iw, rest);
    w -= iw;
  }
  list_->setBounds(0, y, w, rest);
}

void LibrarianMainComponent::childBoundsChanged(juce::Component* child) {
  if (child != nullptr && child == inspector_.get()) resized();
}

void LibrarianMainComponent::DeviceConnected() {
  UpdateConnectionStatus();
  connectionComponent->setVisible(false);
  resized();
  header_->ShowForConnect();
  select_buttons_ = std::make_unique<SelectButtonsComponent>(this);
  addAndMakeVisible(*select_buttons_);
  inspector_.reset();  // it listens to the old list's view
  list_ = std::make_unique<ListComponent>(this);
  addAndMakeVisible(*list_);
  inspector_ = std::make_unique<InspectorComponent>(this, list_->GetModel().GetView());
  addChildComponent(*inspector_);
  int show = 1;
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (juce::PropertySet* settings = app->applicationProperties.getUserSettings()) {
      show = settings->getIntValue("ShowInspector", 1);
    }
  }
  inspector_->setVisible(show != 0);
  // Laid out first, so that selecting row 0 scrolls a table of its real size.
  resized();
  SetTypeFilterIndex(0);
  resized();
}

void LibrarianMainComponent::SetTypeFilterIndex(int index) {
  if (list_ == nullptr) return;
  list_->SetTypeFilter(index);
  list_->GetTable().selectRow(0, false, true);
  if (inspector_ != nullptr) inspector_->Refresh();
}

void LibrarianMainComponent::DeleteBrowserChildren() {
  header_->HideForDisconnect();
  select_buttons_.reset();
  inspector_.reset();
  list_.reset();
}

void LibrarianMainComponent::DeviceDisconnected() {
  DeleteBrowserChildren();
  UpdateConnectionStatus();
  connectionComponent->setVisible(true);
  resized();
}

void LibrarianMainComponent::handleAsyncUpdate() {
  const int state = pending_state;
  pending_state = kNothingPending;
  if (state == kRebuildConnected) {
    DeviceConnected();
  } else if (state == kTearDownDisconnected) {
    DeviceDisconnected();
  }
}

juce::ApplicationCommandTarget* LibrarianMainComponent::getNextCommandTarget() {
  return ApplicationBase::GetInstance();
}

void LibrarianMainComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
  for (const juce::CommandID id : {kBackup, kRestore, kImport, kExport, kExportBundle, kDuplicate, kNewSetList,
                                   kOpenSetListEditor, kSelectOnSynth, kDelete, kSelectAll, kDeselectAll}) {
    commands.add(id);
  }
}

void LibrarianMainComponent::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  const CommandText* text = nullptr;
  for (const CommandText& candidate : kCommandTexts) {
    if (candidate.id == command_id) text = &candidate;
  }
  if (text == nullptr) return;

  BrowserState state;
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    state.connected = app->isConnected;
    state.busy = app->isBusy;
  }
  state.has_list = list_ != nullptr;
  // Reading the selection's records costs cache lookups only; the filter is
  // held here.
  if (list_ != nullptr && state.connected && !state.busy) {
    LibrarianDatabaseListModel& model = list_->GetModel();
    state.num_selected = model.GetNumSelectedRows();
    state.any_write_protected = model.AnySelectedRowWriteProtected();
    state.filter_includes_set_lists = list_->FilterIncludesSetLists();
    if (command_id == kOpenSetListEditor) {
      state.all_set_lists = state.num_selected > 0 && model.SelectionIsAllOfType(DataTypes::kSetList);
    }
    if (command_id == kSelectOnSynth && state.num_selected == 1) {
      const juce::SparseSet<int> rows = list_->GetTable().getSelectedRows();
      const std::shared_ptr<const DatabaseRecord> record = model.GetRecord(rows[0]);
      const int type = record != nullptr ? static_cast<int>(record->data_type()) : 0;
      state.first_is_performance_or_set_list = type == DataTypes::kPerformance || type == DataTypes::kSetList;
    }
  }

  result.setInfo(text->name, text->description, text->category, 0);
  if (command_id == kImport) result.addDefaultKeypress('i', juce::ModifierKeys::commandModifier);
  if (command_id == kExport) {
    result.addDefaultKeypress('i', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
  }
  if (command_id == kSelectAll) result.addDefaultKeypress('a', juce::ModifierKeys::commandModifier);
  result.setActive(IsBrowserCommandEnabled(command_id, state));
}

bool LibrarianMainComponent::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  switch (info.commandID) {
    case kSelectOnSynth: SelectOnSynth(); return true;
    case kSelectAll: SelectAll(); return true;
    case kDeselectAll: DeselectAll(); return true;
    // Listed, but their work is not part of this program yet: they are
    // never enabled, so the framework does not invoke them.
    case kBackup:
    case kRestore:
    case kImport:
    case kExport:
    case kExportBundle:
    case kOpenSetListEditor:
    case kDuplicate:
    case kNewSetList:
    case kDelete: return true;
    default: return false;
  }
}

void LibrarianMainComponent::SelectOnSynth() {
  BusyPeriod busy;
  if (list_ == nullptr) return;
  LibrarianDatabaseListModel& model = list_->GetModel();
  const std::vector<std::int64_t> ids = model.GetSelectedRowIds();
  if (!ids.empty() && ids.front() != 0) SelectObjectOnSynth(ids.front(), model.GetDataTypeOfRowId(ids.front()));
}

void LibrarianMainComponent::SelectAll() {
  BusyPeriod busy;
  if (list_ == nullptr) return;
  juce::TableListBox& table = list_->GetTable();
  table.selectRangeOfRows(0, table.getNumRows() - 1, true);
}

void LibrarianMainComponent::DeselectAll() {
  BusyPeriod busy;
  if (list_ != nullptr) list_->GetTable().deselectAllRows();
}

}  // namespace Vornalith
}  // namespace Oskavel
