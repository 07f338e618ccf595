/*
 * Ties the browser's children, commands and database actions together. A connection builds the
 * buttons, list and inspector and a disconnection deletes them, so a null list_ is how the
 * handlers see that there is nothing to act on. A command's info is decided on state_, a snapshot
 * taken anew for that question, and performing it runs one of the lambdas bound in the
 * constructor. Edits copy the selection into an undoable action, while a lookup that needs the
 * instrument goes through the session and comes back to this component only if it still exists.
 */
#include "librarian/LibrarianMainComponent.h"

#include <algorithm>

#include "common/src/Preferences.h"
#include "librarian/BrowserCommands.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// Marks the program busy while a command prepares an action. Once the
// action runs the presenter owns the flag; every other way out (an
// exception included) clears it again.
class BusyUntilPerformed {
 public:
  // Sets the flag at once, so a command has to create this before its first early return; the
  // destructor then covers all the exits that follow.
  BusyUntilPerformed(ApplicationStateModel& state, JobPresenter& presenter) : state_(state), presenter_(presenter) {
    state_.SetBusy(true);
  }
  ~BusyUntilPerformed() {
    // A return before the action was started finds no run and clears the flag. After a successful
    // start IsRunning is true, and clearing it here would show the program idle in the middle of
    // the run.
    if (!presenter_.IsRunning()) state_.SetBusy(false);
  }
  // A copy would have a destructor of its own and could end the busy state while the first guard
  // is still in scope.
  BusyUntilPerformed(const BusyUntilPerformed&) = delete;
  BusyUntilPerformed& operator=(const BusyUntilPerformed&) = delete;

 private:
  ApplicationStateModel& state_;
  JobPresenter& presenter_;
};

}  // namespace

// The order matters: the command table and the two permanent children come first, because sizing
// the component and registering its commands both call back into this object before the
// constructor has returned.
LibrarianMainComponent::LibrarianMainComponent(ApplicationContext& context, SessionProvider& sessions)
    : MainWindowComponentBase(&context.status), context_(context), sessions_(sessions) {
  BrowserActions actions;
  actions.delete_entries = [this] { DoDelete(); };
  actions.duplicate = [this] { DoDuplicate(); };
  actions.new_set_list = [this] { DoNewSetList(); };
  actions.select_on_synth = [this] { SelectOnSynth(); };
  actions.open_set_list_editor = [this] { OpenSetListEditor(); };
  actions.select_all = [this] { SelectAll(); };
  actions.deselect_all = [this] { DeselectAll(); };
  actions.import = [this] { DoImport(); };
  actions.export_files = [this] { DoExport(); };
  actions.export_bundle = [this] { DoExportBundle(); };
  actions.backup = [this] { ChooseBackupFile(); };
  actions.restore = [this] { ChooseRestoreFile(); };
  // The table is built on state_ while that still holds its defaults; getCommandInfo fills it
  // before the table is asked about a command.
  commands_ = MakeBrowserCommandTable(state_, actions);

  header_ = std::make_unique<HeaderComponent>(*this);
  addAndMakeVisible(*header_);
  backup_restore_ = std::make_unique<LibrarianBackupRestoreComponent>(context_, *this);
  // Added without being made visible, as the panel shares its area with the browser and the
  // connection view.
  addChildComponent(*backup_restore_);
  // Calls resized() straight away, which uses header_ and backup_restore_ without a null test, so
  // both must exist by now.
  setSize(800, 600);
  // Registration asks getAllCommands and getCommandInfo of this object. With no list yet, the
  // snapshot they use stops at its early return.
  context_.commands.registerAllCommandsForTarget(this);
  // The default keys come from the command infos, so this has to follow the registration; before
  // it, the browser's commands would get no keys.
  context_.commands.getKeyMappings()->resetToDefaultMappings();
  // Kept as a pointer of its own, so that the destructor can remove the listener without going
  // through the command manager.
  key_listener_ = context_.commands.getKeyMappings();
  addKeyListener(key_listener_);
}

LibrarianMainComponent::~LibrarianMainComponent() {
  // The command manager may be gone already (the application deletes it
  // before its windows): the listener is only compared, never used.
  removeKeyListener(key_listener_);
  // An update still queued would otherwise run handleAsyncUpdate on a component whose children are
  // gone.
  cancelPendingUpdate();
  // The children hold this object as their listener, so they are deleted here, while its other
  // members are still whole. The inspector goes before the list whose model it is refreshed from.
  inspector_.reset();
  list_.reset();
  select_buttons_.reset();
  backup_restore_.reset();
  header_.reset();
}

LibrarianDatabaseListModel* LibrarianMainComponent::GetListModel() const {
  return list_ != nullptr ? &list_->GetModel() : nullptr;
}

// Splits the area from the top down, then from the right. At 800 x 600 the header takes 66 and
// leaves 534, the buttons take 40, and the list starts at y = 106 with a height of 494; a visible
// inspector 250 wide leaves the list a width of 550.
void LibrarianMainComponent::resized() {
  int w = getWidth();
  const int h = juce::jmin(getHeight(), kHeaderHeight);
  header_->setBounds(0, 0, w, h);
  int rest = getHeight() - h;
  // The connection view and the panel get the same rectangle below the header; their visibility
  // decides which one is seen.
  connectionComponent->setBounds(0, h, w, rest);
  backup_restore_->setBounds(0, h, w, rest);
  // Also met while connecting, when the state already says connected but the list has not been
  // built.
  if (!context_.state.Get().connected || list_ == nullptr) return;
  // The minimum keeps heights from going negative in a very low window: at a height of 80 the
  // header leaves 14, the row takes those 14 and the list gets 0.
  const int row = juce::jmin(rest, kSelectButtonsHeight);
  if (select_buttons_ != nullptr) select_buttons_->setBounds(0, h, w, row);
  const int y = h + row;
  rest -= row;
  if (inspector_ != nullptr && inspector_->isVisible()) {
    // The inspector keeps the width it has, limited to the window's, so a width changed elsewhere
    // survives a new layout.
    const int iw = juce::jmin(w, inspector_->getWidth());
    inspector_->setBounds(w - iw, y, iw, rest);
    w -= iw;
  }
  list_->setBounds(0, y, w, rest);
}

// Follows a change of the inspector's width. Since resized() itself sets the inspector's bounds,
// this can call it again from inside; the inner call computes the same rectangle, which JUCE does
// not report as a change, so the recursion ends.
void LibrarianMainComponent::childBoundsChanged(juce::Component* child) {
  if (child != nullptr && child == inspector_.get()) resized();
}

// Without a session only the status and the connection view change. Otherwise the children are
// built, laid out and filtered, in that order.
void LibrarianMainComponent::DeviceConnected() {
  LibrarianSession* session = sessions_.CurrentSession();
  UpdateConnectionStatus();
  connectionComponent->setVisible(false);
  resized();
  if (session == nullptr) return;
  header_->ShowForConnect(*session);
  select_buttons_ = std::make_unique<SelectButtonsComponent>(*this);
  addAndMakeVisible(*select_buttons_);
  // The old inspector goes before the list is replaced. Until the new one exists, a selection
  // callback from the new list finds null and skips the refresh.
  inspector_.reset();
  // The menu is filled from the command table when it is wanted, not here, so it shows the command
  // states of that moment.
  list_ = std::make_unique<ListComponent>(*session, *this, [this](juce::PopupMenu& menu) {
    FillContextMenu(menu, context_.commands, commands_);
  });
  addAndMakeVisible(*list_);
  inspector_ = std::make_unique<InspectorComponent>(*session, *this);
  addChildComponent(*inspector_);
  // The preference counts as 1 when it was not stored, so the inspector is shown by default;
  // InspectorButtonClicked writes the same key.
  inspector_->setVisible(context_.settings().getIntValue(PreferenceKeys::kShowInspector, 1) != 0);
  // Laid out first, so that selecting row 0 scrolls a table of its real size.
  resized();
  SetTypeFilterIndex(0);
  resized();
}

void LibrarianMainComponent::SetTypeFilterIndex(int index) {
  if (list_ == nullptr) return;
  list_->SetTypeFilter(index);
  if (header_ != nullptr) header_->GetSearch().ClearSearch();
  // The rows are counted again first: row 0 of the filtered list. The
  // inspector follows that selection when it is made.
  list_->GetModel().SelectFirstRowWhenCounted();
}

void LibrarianMainComponent::DeleteBrowserChildren() {
  header_->HideForDisconnect();
  // Hidden before they go: each child taken from a showing component asks
  // the window system whether the window is minimised (a round trip to the
  // display each), and the table has a component per row and cell.
  for (juce::Component* child : std::initializer_list<juce::Component*>{select_buttons_.get(), inspector_.get(),
                                                                        list_.get()}) {
    if (child != nullptr) child->setVisible(false);
  }
  // From here on the pointers are null, and callbacks that arrive late do nothing. The inspector
  // again goes before the list.
  select_buttons_.reset();
  inspector_.reset();
  list_.reset();
}

void LibrarianMainComponent::DeviceDisconnected() {
  // A running backup or restore stops at its next step; the program stays
  // busy only until it has.
  backup_restore_->CancelRunningOperation();
  backup_restore_->HideForDisconnect();
  DeleteBrowserChildren();
  UpdateConnectionStatus();
  connectionComponent->setVisible(true);
  resized();
}

// Commands that this component does not list are passed on to the application's own target.
juce::ApplicationCommandTarget* LibrarianMainComponent::getNextCommandTarget() {
  return &context_.application_target;
}

void LibrarianMainComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
  commands_.GetAllCommands(commands);
}

BrowserState LibrarianMainComponent::TakeBrowserState() const {
  BrowserState state;
  const ApplicationState& application = context_.state.Get();
  state.connected = application.connected;
  state.busy = application.busy;
  state.has_list = list_ != nullptr;
  // Leaves the counts and selection flags at their defaults, so while disconnected or busy the
  // commands see an empty selection, whatever the table shows.
  if (list_ == nullptr || !state.connected || state.busy) return state;
  // From the selection and the records here: asking costs no request.
  const LibrarianDatabaseListModel& model = list_->GetModel();
  state.num_selected = model.GetNumSelectedRows();
  state.any_write_protected = model.AnySelectedRowWriteProtected();
  state.filter_includes_set_lists = list_->FilterIncludesSetLists();
  // True for 1 to 7 selected rows that are all set lists; with 0 or 8 rows the types are not even
  // looked at.
  state.all_set_lists = state.num_selected > 0 && state.num_selected <= 7 && model.SelectionIsAllOfType(DataTypes::kSetList);
  if (state.num_selected == 1) {
    const juce::SparseSet<int> rows = list_->GetTable().getSelectedRows();
    const std::shared_ptr<const DatabaseRecord> record = model.GetCachedRecord(rows[0]);
    // A record that is not cached gives type 0 instead of causing a request.
    const int type = record != nullptr ? static_cast<int>(record->data_type()) : 0;
    state.first_is_performance_or_set_list = type == DataTypes::kPerformance || type == DataTypes::kSetList;
  }
  return state;
}

void LibrarianMainComponent::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  if (commands_.Find(command_id) == nullptr) return;
  // Taken anew for this question, because the table decides on state_ and would otherwise answer
  // from an older selection. JUCE also asks for the info before it invokes a command, so the check
  // before perform() uses fresh values too.
  state_ = TakeBrowserState();
  commands_.GetCommandInfo(command_id, result);
}

bool LibrarianMainComponent::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  return commands_.Perform(info.commandID);
}

UndoRedoThreadAction::Environment LibrarianMainComponent::EditEnvironment(LibrarianSession& session) const {
  return UndoRedoThreadAction::Environment{context_.presenter, session.panel(), context_.undo};
}

DatabaseEditAction::Services LibrarianMainComponent::EditServices(LibrarianSession& session) const {
  DatabaseEditAction::Services services;
  services.library = session.library();
  services.client = &session.client();
  // May be null: the provider has windows only while the application's windows exist.
  services.windows = sessions_.GetSetListWindowManager();
  // The browser may have gone when the run ends: then nothing is selected.
  const juce::Component::SafePointer<ListComponent> list(list_.get());
  services.select = [list](const DatabaseEditAction::RowIdSet& row_ids) {
    if (list != nullptr) list->GetModel().SelectRowIds(row_ids);
  };
  return services;
}

void LibrarianMainComponent::DoDelete() {
  // Stands before the tests below, so that returning from one of them clears the busy flag again.
  BusyUntilPerformed busy(context_.state, context_.presenter);
  LibrarianSession* session = sessions_.CurrentSession();
  if (list_ == nullptr || session == nullptr) return;
  LibrarianDatabaseListModel& model = list_->GetModel();
  const std::int64_t count = model.GetNumSelectedRows();
  if (count < 1) return;
  // The body finds the entries, checks that none is write-protected and
  // that a set list remains: all of that asks the instrument.
  auto action = std::make_shared<DeleteAction>(EditActionName("Delete Item", static_cast<std::size_t>(count)),
                                               EditEnvironment(*session), EditServices(*session),
                                               model.GetSelection());
  UndoRedoThreadAction::Perform(std::move(action));
}

void LibrarianMainComponent::DoDuplicate() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (list_ == nullptr || session == nullptr) return;
  LibrarianDatabaseListModel& model = list_->GetModel();
  const std::int64_t count = model.GetNumSelectedRows();
  if (count < 1) return;
  auto action = std::make_shared<DuplicateAction>(EditActionName("Duplicate Item", static_cast<std::size_t>(count)),
                                                  EditEnvironment(*session), EditServices(*session),
                                                  model.GetSelection());
  // The wait cursor stays until the copies are made (or the run failed).
  ShowWaitCursor(true);
  const juce::Component::SafePointer<LibrarianMainComponent> self(this);
  action->WhenRunEnds([self] {
    if (self != nullptr) self->ShowWaitCursor(false);
  });
  UndoRedoThreadAction::Perform(std::move(action));
}

void LibrarianMainComponent::ShowWaitCursor(bool show) {
  // Two overlapping runs count 1, 2, 1, 0, and the normal cursor returns only at 0. The lower
  // limit keeps a surplus hide from cancelling out a later show.
  wait_cursor_runs_ = std::max(0, wait_cursor_runs_ + (show ? 1 : -1));
  // Set here, it covers every child (the look and feel sees to that).
  setMouseCursor(wait_cursor_runs_ > 0 ? juce::MouseCursor::WaitCursor : juce::MouseCursor::NormalCursor);
  // Applies the new cursor now instead of at the next mouse move.
  updateMouseCursor();
}

void LibrarianMainComponent::DoNewSetList() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (list_ == nullptr || session == nullptr) return;
  auto action =
      std::make_shared<NewSetListAction>(EditEnvironment(*session), EditServices(*session), session->product_code());
  UndoRedoThreadAction::Perform(std::move(action));
}

void LibrarianMainComponent::SelectOnSynth() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (list_ == nullptr || session == nullptr) return;
  const juce::SparseSet<int> rows = list_->GetTable().getSelectedRows();
  if (rows.isEmpty()) return;
  // The one selected row was painted: its record is here.
  const std::shared_ptr<const DatabaseRecord> record = list_->GetModel().GetCachedRecord(rows[0]);
  // An id of 0 is treated like a missing record: there is no entry to select.
  if (record == nullptr || record->id() == 0) return;
  session->SelectObjectOnSynth(record->id(), static_cast<int>(record->data_type()));
}

void LibrarianMainComponent::EndBusy() {
  // Cleared before the status change is announced, since the commands are then asked again and
  // read this flag.
  context_.state.SetBusy(false);
  context_.commands.commandStatusChanged();
}

void LibrarianMainComponent::OpenSetListEditor() {
  LibrarianSession* session = sessions_.CurrentSession();
  if (list_ == nullptr || session == nullptr) return;
  const LibrarianDatabaseListModel::Selection selection = list_->GetModel().GetSelection();
  // Holds a plain pointer to this component, so it may be called only directly from here or behind
  // the test of self below.
  auto open = [this](const std::vector<std::int64_t>& row_ids) {
    BusyPeriod busy(context_.state);
    SetListWindowManager* windows = sessions_.GetSetListWindowManager();
    if (windows == nullptr) return;
    for (const std::int64_t id : row_ids) {
      if (id != 0) windows->OpenWindow(id);
    }
  };
  // The windows open in the order the rows are shown, not that of their ids.
  const std::vector<std::int64_t> shown = list_->GetModel().GetSelectedRowIds();
  // The shown ids are used only if they cover the whole selection: with 3 rows selected and 2 ids
  // known, opening now would leave one set list out.
  if (selection.ids_complete && static_cast<std::int64_t>(shown.size()) == selection.ids.Count()) {
    open(shown);
    return;
  }
  // Rows whose ids are not here yet are asked of the view first, in order.
  juce::Component::SafePointer<LibrarianMainComponent> self(this);
  session->Read("Open Set List", [selection, self, open](JobContext&) -> std::function<void()> {
    std::vector<std::int64_t> ids;
    // Runs on the session's read queue, where waiting for the instrument does not block the
    // window; a failure returns no follow-up, so no window opens.
    if (!selection.ResolveVector(&ids)) return nullptr;
    return [self, open, ids] {
      if (self != nullptr) open(ids);
    };
  });
}

void LibrarianMainComponent::ListSetListOpenRequested(std::int64_t row_id) {
  if (SetListWindowManager* windows = sessions_.GetSetListWindowManager()) windows->OpenWindow(row_id);
}

void LibrarianMainComponent::SelectAll() {
  BusyPeriod busy(context_.state);
  if (list_ == nullptr) return;
  juce::TableListBox& table = list_->GetTable();
  // The last row is the count less one, so an empty table would give the range 0 to -1. The final
  // argument keeps the table from scrolling to the selection.
  if (table.getNumRows() > 0) table.selectRangeOfRows(0, table.getNumRows() - 1, true);
}

void LibrarianMainComponent::DeselectAll() {
  BusyPeriod busy(context_.state);
  if (list_ != nullptr) list_->GetTable().deselectAllRows();
}

void LibrarianMainComponent::SearchTextApplied(const juce::String& text) {
  if (list_ != nullptr) list_->GetModel().SetSearchText(text);
}

void LibrarianMainComponent::InspectorButtonClicked() {
  if (inspector_ == nullptr) return;
  inspector_->setVisible(!inspector_->isVisible());
  context_.settings().setValue(PreferenceKeys::kShowInspector, inspector_->isVisible() ? 1 : 0);
  // Changing the visibility leaves the inspector's bounds alone, so childBoundsChanged is not
  // called and the list would not take or give up the space.
  resized();
}

void LibrarianMainComponent::TypeFilterChosen(int index) { SetTypeFilterIndex(index); }

// The inspector may be null while the children are being built. The command states are refreshed
// either way, as they depend on the selection.
void LibrarianMainComponent::ListSelectionChanged() {
  if (inspector_ != nullptr && list_ != nullptr) inspector_->Refresh(list_->GetModel());
  context_.commands.commandStatusChanged();
}

// Refreshes the inspector alone and, unlike ListSelectionChanged, announces no change of the
// command states.
void LibrarianMainComponent::ListSelectionRestored() {
  if (inspector_ != nullptr && list_ != nullptr) inspector_->Refresh(list_->GetModel());
}

void LibrarianMainComponent::InspectorReturnPressed() {
  if (list_ != nullptr) list_->GetTable().grabKeyboardFocus();
}

void LibrarianMainComponent::InspectorWroteRows(const SoundDatabaseViewBase::RowIdSet& row_ids) {
  // Selects by id, because a written entry can stand in another row once the list is sorted or
  // filtered again.
  if (list_ != nullptr) list_->GetModel().SelectRowIds(row_ids);
}

}  // namespace Vornalith
}  // namespace Oskavel
