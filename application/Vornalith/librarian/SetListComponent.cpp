/*
 * Edits one set list in a window: four columns of sixteen slot cells with a drop gap above each,
 * plus a name field, commands and drags. Jobs read the contents away from the message thread, and
 * the function a job returns puts the result into the cells. User edits are worked out on a copy
 * of the table and recorded as undoable actions; a timer then sends the cells and confirmed name
 * to the instrument's queue. Until a load has succeeded, edits and writes are refused. Library
 * notifications may come on another thread, so they are collected under a mutex and handled later
 * on the message thread.
 */
#include "librarian/SetListComponent.h"

#include <algorithm>

#include "Oskavel/Object/Object.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ApplicationConstants.h"
#include "common/src/CommandIds.h"
#include "common/src/Preferences.h"
#include "common/src/WindowRepaint.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListActions.h"
#include "librarian/SetListWindowManager.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// Marks both a selected cell's frame and a cell or gap that a drag hovers over.
const juce::Colour kSelectionColour(0xff0060d4);
const juce::Colour kCellColour(0xff4a4a4a);
const juce::Colour kBackground(0xff242424);
constexpr int kNameRowHeight = 30;
constexpr int kLabelHeight = 15;
constexpr float kCellFontHeight = 13.0f;

// Builds one entry of the command table. Rows given no menu arguments, such as the one that closes
// the window, get an empty menu name and order 0.
CommandRow Row(juce::CommandID id, const char* name, const char* description, const char* category,
               std::vector<juce::KeyPress> keys, std::function<bool()> enabled, std::function<void()> perform,
               const char* menu = "", int menu_order = 0) {
  CommandRow row;
  row.id = id;
  row.name = name;
  row.description = description;
  row.category = category;
  row.keys = std::move(keys);
  row.enabled = std::move(enabled);
  row.perform = std::move(perform);
  row.menu = menu;
  row.menu_order = menu_order;
  return row;
}

// Returns at once and leaves the box on screen, so callers on the message thread carry on while
// the user reads it.
void ShowError(const juce::String& title, const juce::String& message) {
  juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}

// The drag description of slots: [1, source identity, slot...].
constexpr int kDragKindRows = 0;
// The slots start at index 2: [1, identity, 3, 4] carries slots 3 and 4. A description of kind 0
// has no identity, so its row ids start at index 1.
constexpr int kDragKindSlots = 1;

// Gives -1 for anything that is not a filled array. That matches neither kind, so cells refuse
// such a drag and HandleDrop ignores it.
int DragKind(const juce::var& description) {
  if (!description.isArray() || description.size() < 1) return -1;
  return static_cast<int>(description[0]);
}

}  // namespace

// --- Cells ------------------------------------------------------------------

SetListCellBase::SetListCellBase(LibrarianSetListComponent& owner, int slot, bool gap)
    : juce::Component("SetListCell"), owner_(owner), slot_(slot), gap_(gap) {}

// Judges by the kind alone. Whether the set list can be edited, and whether the source window is
// still open, is checked at the drop, since both may change during the drag.
bool SetListCellBase::isInterestedInDragSource(const SourceDetails& details) {
  const int kind = DragKind(details.description);
  return kind == kDragKindRows || kind == kDragKindSlots;
}

void SetListCellBase::itemDragEnter(const SourceDetails&) {
  drop_hover_ = true;
  repaint();
}

void SetListCellBase::itemDragExit(const SourceDetails&) {
  drop_hover_ = false;
  repaint();
}

// The hover mark is cleared here too, or the cell would stay lit after the drop. The repaint watch
// is set before HandleDrop because HandleDrop has several early returns, and the drag image must
// be cleared up after those as well.
void SetListCellBase::itemDropped(const SourceDetails& details) {
  drop_hover_ = false;
  owner_.RepaintWhenDragEnds(details.sourceComponent.get());
  // Alt turns a move into a copy; many window managers keep Alt+drag for
  // themselves, so Ctrl does too.
  const juce::ModifierKeys modifiers = juce::ModifierKeys::currentModifiers;
  // Read at the moment of the drop, so the keys held then decide and not those held when the drag
  // began. For dropped library rows the flag has no effect.
  const bool copy = modifiers.isAltDown() || modifiers.isCtrlDown();
  owner_.HandleDrop(details.description, details.sourceComponent.get(), slot_, gap_, copy);
  repaint();
}

SetListCell::SetListCell(LibrarianSetListComponent& owner, int slot) : SetListCellBase(owner, slot, false) {
  title_label_.setName("CellTitle");
  name_label_.setName("CellName");
  title_label_.setText(SlotTitle(slot) + ":", juce::dontSendNotification);
  for (juce::Label* label : {&title_label_, &name_label_}) {
    label->setFont(juce::Font(kCellFontHeight));
    label->setBorderSize(juce::BorderSize<int>());
    label->setMinimumHorizontalScale(1.0f);
    // The labels cover much of the cell. Letting clicks through keeps selection, dragging and
    // double clicks in the cell's own mouse methods.
    label->setInterceptsMouseClicks(false, false);
    addAndMakeVisible(*label);
  }
}

SetListCell::~SetListCell() = default;

// A new press starts undecided: mouseDrag may turn it into a drag, otherwise mouseUp treats it as
// a click.
void SetListCell::mouseDown(const juce::MouseEvent&) { drag_started_ = false; }

// Starts at most one drag per press, and only past kDragThreshold, so a slightly shaky click still
// selects. The right button is kept for the context menu.
void SetListCell::mouseDrag(const juce::MouseEvent& event) {
  if (drag_started_ || !event.mouseWasDraggedSinceMouseDown()) return;
  if (juce::roundToInt(event.getDistanceFromDragStart()) < kDragThreshold) return;
  if (event.mods.isRightButtonDown()) return;
  drag_started_ = true;
  // Dragging an unselected cell first makes it the whole selection, while dragging a selected one
  // takes the entire selection along. StartSlotDrag reads the selection, so this must come before
  // it.
  if (!selected_) {
    owner_.SetAllSlotsSelected(false);
    SetSelected(true);
  }
  owner_.StartSlotDrag(event);
}

// Selection changes on release rather than on press. A press on one of several selected cells
// therefore leaves them selected until it is clear whether a drag follows. The release that ends a
// drag is not a click.
void SetListCell::mouseUp(const juce::MouseEvent& event) {
  if (drag_started_) {
    drag_started_ = false;
    return;
  }
  owner_.CellClicked(*this, event);
}

// Acts through the selection, not on this cell directly: SelectOnSynth takes the lowest selected
// slot, which after a plain click is this one.
void SetListCell::mouseDoubleClick(const juce::MouseEvent&) {
  if (IsPerformanceDoubleClickSelect(owner_.GetSession().settings())) owner_.SelectOnSynth();
}

void SetListCell::paint(juce::Graphics& g) {
  g.fillAll(drop_hover_ ? kSelectionColour : kCellColour);
  if (selected_) {
    g.setColour(kSelectionColour);
    g.drawRect(getLocalBounds(), 2);
  } else {
    g.setColour(juce::Colours::black);
    g.drawRect(getLocalBounds(), 1);
  }
}

// The title column is as wide as "D16:" in every cell, so the names line up. In a cell 140 wide
// and 26 high, inner is 132 and the labels sit at y = (26 - 15) / 2 = 5; the name gets what the
// title leaves of the 132.
void SetListCell::resized() {
  const int inner = std::max(0, getWidth() - 8);
  const int y = (std::max(getHeight(), 0) - kLabelHeight) / 2;
  const int title_width =
      std::min(inner, static_cast<int>(std::ceil(title_label_.getFont().getStringWidthFloat("D16:"))) + 3);
  title_label_.setBounds(4, y, title_width, kLabelHeight);
  name_label_.setBounds(title_width + 4, y, std::max(0, inner - title_width), kLabelHeight);
}

// Returns early when nothing changes, which spares repaints and command updates when the whole
// grid is selected or cleared. Newly selected cells report themselves as the anchor for a later
// shift click; deselecting leaves the anchor where it was.
void SetListCell::SetSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected) owner_.SetAnchorSlot(slot_);
  repaint();
  // Most editing commands are enabled by the number of selected slots, so their state has to be
  // asked again.
  owner_.GetManager().context().commands.commandStatusChanged();
}

// Changes what the cell shows and nothing else: no undo step is recorded and no write is started.
// Loading and name refreshes rely on this, as neither is an edit.
void SetListCell::SetSlot(const SetListSlotEntry& entry) {
  if (entry == entry_) return;
  entry_ = entry;
  name_label_.setText(entry.name, juce::dontSendNotification);
  repaint();
}

// Keeps the same object in two forms: as a component, for the null check, and as the container, to
// ask whether a drag is active. With a null container just the running animations are waited for.
// A second call restarts the count and the timer.
void DragEndRepaint::Watch(juce::DragAndDropContainer* container) {
  container_ = dynamic_cast<juce::Component*>(container);
  container_target_ = container;
  polls_ = 0;
  startTimer(kPollMs);
}

// Polls until the drag and the desktop's animations have ended, then repaints once. The limit
// stops an endless animation from holding it back: if kMaxPolls were 3, the first two busy polls
// would return and the third would repaint anyway.
void DragEndRepaint::timerCallback() {
  const bool dragging = container_ != nullptr && container_target_->isDragAndDropActive();
  if ((dragging || juce::Desktop::getInstance().getAnimator().isAnimating()) && ++polls_ < kMaxPolls) return;
  stopTimer();
  RepaintShowingWindows();
}

void SetListSpaceBeforeCell::paint(juce::Graphics& g) {
  g.setColour(drop_hover_ ? kSelectionColour : kBackground);
  const juce::Rectangle<int> inner = getLocalBounds().reduced(2);
  g.fillRect(inner.withWidth(std::max(0, inner.getWidth())).withHeight(std::max(0, inner.getHeight())));
}

// --- The component ----------------------------------------------------------

LibrarianSetListComponent::LibrarianSetListComponent(juce::DocumentWindow& window, SetListWindowManager& manager,
                                                     LibrarianSession& session, std::int64_t row_id)
    : window_(window), manager_(manager), session_(session), context_(manager.context()), row_id_(row_id) {
  // The index in both arrays is the slot number, and the rest of the class uses it directly. Gap i
  // is the drop target in front of cell i, so the two are created in pairs.
  for (int i = 0; i < kSetListSlotCount; ++i) {
    addAndMakeVisible(gaps_.add(new SetListSpaceBeforeCell(*this, i)));
    addAndMakeVisible(cells_.add(new SetListCell(*this, i)));
  }
  name_label_.setName("Name");
  name_label_.setText("Name", juce::dontSendNotification);
  name_label_.setJustificationType(juce::Justification::centredRight);
  name_editor_.setName("Name");
  addAndMakeVisible(name_label_);
  addAndMakeVisible(name_editor_);
  name_editor_.addListener(this);
  // The final true hands the filter to the editor, which deletes it.
  name_editor_.setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaxNameLength, NameCharacterSet),
                              true);
  setWantsKeyboardFocus(true);

  // The commands: texts and keys as the menus show them, enablement from
  // the state now.
  using juce::KeyPress;
  using juce::ModifierKeys;
  // Evaluated whenever a command's state is asked, not once here, so a disconnect, a busy period
  // or a reload disables the commands without rebuilding the table.
  auto usable = [this] {
    const ApplicationState& s = context_.state.Get();
    return s.connected && !s.busy && loaded_;
  };
  // Takes usable by value because the command rows outlive the constructor's local variables.
  auto some = [this, usable] { return usable() && CountSelectedSlots() > 0; };
  auto raise_and_lower = [this] { BusyPeriod busy(context_.state); };
  const int cmd = ModifierKeys::commandModifier;
  commands_.Add(Row(kImportSetList, "Import Set List...", "Import Set List", "General", {KeyPress('i', cmd, 0)}, usable,
                 raise_and_lower));
  commands_.Add(Row(kExportSetList, "Export Set List...", "Export Set List", "General",
                 {KeyPress('i', cmd | ModifierKeys::shiftModifier, 0)}, some, raise_and_lower));
  // The close is a request to the manager, not a deletion here: this component, whose command is
  // running, belongs to that window.
  commands_.Add(Row(kCloseCurrentSetListWindow, "Close Current Set List Window", "Close the current Set List window",
                 "Windows", {KeyPress('w', cmd, 0)}, nullptr, [this] {
                   if (auto* w = dynamic_cast<LibrarianSetListWindow*>(&window_)) manager_.RequestCloseWindow(w);
                 }));
  // The "Edit" order numbers of this and the following rows are repeated in MakeSetListMenuRows.
  // Change both together, or the menu entries no longer agree.
  commands_.Add(Row(kInsertBefore, "Insert Before", "Insert before selected slot", "Editing", {}, some,
                 [this] { InsertBefore(); }, "Edit", 250));
  commands_.Add(Row(kCutAndShiftSlots, "Cut and Shift Slots",
                 "Cut selected slots and shift the remaining slots into the empty space", "Editing",
                 {KeyPress('x', cmd | ModifierKeys::altModifier, 0)}, some, [this] { CutAndShiftSlots(); }, "Edit", 220));
  // Needs exactly one selected slot, since just one can be chosen on the instrument.
  commands_.Add(Row(kSelectOnSynth, "Select On Synth", "Select performance on synth", "General", {},
                 [this, usable] { return usable() && CountSelectedSlots() == 1; }, [this] { SelectOnSynth(); }, "Edit",
                 420));
  commands_.Add(Row(kDelete, "Delete", "Delete selected slots", "Editing", {}, some, [this] { DeleteSlots(false); }, "Edit",
                 200));
  commands_.Add(Row(kCut, "Cut", "Cut selected slots", "Editing", {KeyPress('x', cmd, 0)}, some,
                 [this] { DeleteSlots(true); }, "Edit", 210));
  commands_.Add(Row(kCopy, "Copy", "Copy selected slots", "Editing", {KeyPress('c', cmd, 0)}, some,
                 [this] { CopySlots(); }, "Edit", 230));
  // The clipboard belongs to the manager, so slots copied in one set list window can be pasted in
  // another.
  commands_.Add(Row(kPaste, "Paste", "Paste selected slots", "Editing", {KeyPress('v', cmd, 0)},
                 [this, some] { return some() && !manager_.Clipboard().empty(); }, [this] { PasteSlots(); }, "Edit", 240));
  commands_.Add(Row(kSelectAll, "Select All", "Select all slots", "Editing", {KeyPress('a', cmd, 0)}, usable,
                 [this] { SetAllSlotsSelected(true); }, "Edit", 300));
  commands_.Add(Row(kDeselectAll, "Deselect All", "Deselect all slots", "Editing", {}, some,
                 [this] { SetAllSlotsSelected(false); }, "Edit", 310));
  // Must follow the last Add: registering asks this target for its commands at once, and they are
  // answered from commands_.
  context_.commands.registerAllCommandsForTarget(this);

  Load();
  // Told of renamed and added sounds; the list is shared, so leaving it is
  // safe also after the library went.
  if (std::shared_ptr<RemoteSoundLibrary> library = session_.library()) {
    library_listeners_ = library->SharedListenerList();
    library_listeners_->Add(this);
  }
  // Calls resized, which places the cells, gaps and name field, so those must exist by now.
  setSize(600, 600);
}

LibrarianSetListComponent::~LibrarianSetListComponent() {
  // Every way a window closes ends here: its edits are not lost with it.
  FlushWrite();
  // Waits for a notification being told on the "Client" thread: it only
  // queues, so the wait is short.
  if (library_listeners_ != nullptr) library_listeners_->Remove(this);
  stopTimer();
  // Comes after the listener was removed. The other way round, a late notification could trigger a
  // new update after this cancel.
  cancelPendingUpdate();
  name_editor_.removeListener(this);
}

// --- Loading ----------------------------------------------------------------

void LibrarianSetListComponent::Load() {
  // The callbacks below may run after the window has closed; the pointer is then null and they do
  // nothing.
  juce::Component::SafePointer<LibrarianSetListComponent> self(this);
  // A write of this set list still on its way (from a window closed just
  // before) is what the load must find.
  if (manager_.IsWriting(row_id_)) {
    // Load starts over from the top once the write has ended, so a further write begun meanwhile
    // is waited for too.
    manager_.WhenWritten(row_id_, [self] {
      if (LibrarianSetListComponent* component = self.getComponent()) component->Load();
    });
    return;
  }
  // Numbers the loads so that the latest one counts. If load 1 is still reading when Reload starts
  // load 2, the result of load 1 finds loads_ at 2 and is dropped.
  const int load = ++loads_;
  std::shared_ptr<RemoteSoundLibrary> library = session_.library();
  Vornal8::VornalithClient* client = &session_.client();
  const std::int64_t row_id = row_id_;
  session_.Read("Set List load", [self, load, library, client, row_id](JobContext&) -> std::function<void()> {
    auto info = std::make_shared<UldaProtocolMessage::ObjectInfo>();
    auto table = std::make_shared<SetListTable>();
    // The text shown when the library is missing, or when the reader fails without setting an
    // error of its own.
    SetListError error{"Read Error", "Unable to read Set List"};
    const bool ok = library != nullptr && ReadSetListContents(*library, row_id, info.get(), table.get(), &error);
    // The set list is active when the instrument's set list selection holds its row id. A missing
    // object or a value of another type counts as not active.
    bool active = false;
    if (ok) {
      if (const ObjectRef select = client->GetObjectByPath(Vornal8::kSetListSelectPath)) {
        const VariantValue value = select->GetValue();
        active = value.GetType() == VariantValue::TypeInt64 && value.AsInt64() == row_id;
      }
    }
    return [self, load, ok, info, table, active, error] {
      LibrarianSetListComponent* component = self.getComponent();
      if (component == nullptr || load != component->loads_) return;
      component->Loaded(ok, *info, *table, active, error);
    };
  });
}

// Takes over a load's result on the message thread. On failure the cells stay as they are, loaded_
// stays false and so nothing can be edited or written; work waiting for the load is discarded.
void LibrarianSetListComponent::Loaded(bool ok, const UldaProtocolMessage::ObjectInfo& info,
                                       const SetListTable& table, bool active, const SetListError& error) {
  if (!ok) {
    load_failed_ = true;
    when_loaded_.clear();
    context_.commands.commandStatusChanged();
    ShowError(error.title, error.message);
    return;
  }
  for (int i = 0; i < kSetListSlotCount; ++i) {
    cells_[i]->SetSlot(table[static_cast<std::size_t>(i)]);
    // Remembers what the instrument's stored list holds, apart from what the cells show.
    // KnownToInstrument compares against this to tell an echo from a real change.
    stored_[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>(i)].uuid;
  }
  UuidFromBytes(info.uuid(), &set_list_uuid_);
  SetNameText(SetListNameText(info.name()));
  active_ = active;
  // SetNameText has already set the title, but before active_ held its new value on the first pass
  // or after a reload; this call brings in the "(Active)" mark.
  UpdateWindowTitle();
  loaded_ = true;
  load_failed_ = false;
  context_.commands.commandStatusChanged();
  std::vector<std::function<void()>> waiting;
  // The waiting work is moved out and run after loaded_ is set, because edits are refused before
  // that. Working on the local list also keeps the loop valid if a callback changes when_loaded_.
  waiting.swap(when_loaded_);
  for (auto& work : waiting) work();
}

void LibrarianSetListComponent::Reload() {
  // What was loaded is out of date: nothing is written until it is here again.
  loaded_ = false;
  // Stopped, not flushed: edits still waiting for the timer are replaced by what the load brings.
  stopTimer();
  Load();
}

// Runs the work at once when loaded, queues it while a load is under way, and drops it after a
// failed load. A caller therefore can't count on the work being run.
void LibrarianSetListComponent::RunWhenLoaded(std::function<void()> work) {
  if (loaded_) {
    work();
  } else if (!load_failed_) {
    when_loaded_.push_back(std::move(work));
  }
}

// --- Document ---------------------------------------------------------------

SetListTable LibrarianSetListComponent::GetSlots() const {
  // A copy, so the edit functions can work out a new table while the cells still show the old one.
  SetListTable table;
  for (int i = 0; i < kSetListSlotCount; ++i) table[static_cast<std::size_t>(i)] = cells_[i]->GetEntry();
  return table;
}

bool LibrarianSetListComponent::SlotsEqual(const SetListTable& table) const { return GetSlots() == table; }

// Sets the field and the confirmed name together. current_name_ is what writes send and what a
// typed name is compared with; text being typed differs from it until the return key is pressed.
void LibrarianSetListComponent::SetNameText(const juce::String& text) {
  name_editor_.setText(text, juce::dontSendNotification);
  current_name_ = text;
  // The title follows the name at once, whoever changed it.
  UpdateWindowTitle();
}

// For a name "Live" this gives "Set List: Live", with " (Active)" added while active_ is set.
void LibrarianSetListComponent::UpdateWindowTitle() {
  window_.setName("Set List: " + current_name_ + (active_ ? " (Active)" : ""));
}

// A JUCE timer repeats, so it is stopped first to make this one write per round of edits. Its
// running state also has a meaning: edits are waiting to be sent.
void LibrarianSetListComponent::timerCallback() {
  stopTimer();
  SubmitWrite();
}

void LibrarianSetListComponent::FlushWrite() {
  // No running timer means no edit is waiting, so closing an unchanged window sends nothing.
  if (!isTimerRunning()) return;
  stopTimer();
  // Only a connected instrument takes it: a session that is ending never
  // answers, and the edits it would have carried are not shown as written.
  if (context_.state.Get().connected && session_.client().IsConnected()) {
    SubmitWrite();
  } else if (loaded_) {
    ShowError("Write Error", "Unable to write Set List");
  }
}

namespace {

// The end of one write-back, told on the message thread exactly once:
// when the job ran, or when a queue that was cancelled dropped it.
struct WriteEnding {
  // Both pointers are weak: the window, and the manager too, may be gone by the time the message
  // is handled.
  juce::Component::SafePointer<LibrarianSetListComponent> component;
  juce::WeakReference<SetListWindowManager> manager;
  std::int64_t row_id = 0;
  int write = 0;
  // Stays false unless the job sets it, so a write dropped from the queue counts as not written.
  bool written = false;
  juce::String title;
  juce::String text;

  // Runs when the last shared pointer to it goes, on whatever thread that happens. The fields are
  // copied into the message because this object no longer exists when the message is handled.
  ~WriteEnding() {
    juce::MessageManager::callAsync([component = component, manager = manager, row_id = row_id, write = write,
                                     written = written, title = title, text = text] {
      if (LibrarianSetListComponent* c = component.getComponent()) c->WriteEnded(write, written);
      if (SetListWindowManager* m = manager.get()) m->WriteEnded(row_id);
      if (title.isNotEmpty()) ShowError(title, text);
    });
  }
};

}  // namespace

// Takes a snapshot of the cells on the message thread and sends that. Edits made afterwards don't
// alter it; they restart the timer and go out with a later write.
void LibrarianSetListComponent::SubmitWrite() {
  // A table that was never loaded is never sent: it would blank the set list.
  if (!loaded_) return;
  std::shared_ptr<RemoteSoundLibrary> library = session_.library();
  if (library == nullptr) return;
  SetListWrite write;
  write.row_id = row_id_;
  write.set_list_uuid = set_list_uuid_;
  // The confirmed name: text still being typed is not part of any edit.
  write.name = current_name_;
  for (int i = 0; i < kSetListSlotCount; ++i) write.uuids[static_cast<std::size_t>(i)] = cells_[i]->GetEntry().uuid;
  write.product_code = session_.product_code();
  std::shared_ptr<InstrumentPanel> panel = session_.panel();
  Vornal8::VornalithClient* client = &session_.client();
  // Identifies this write when its ending comes back, as several may be in the queue together.
  const int number = ++next_write_;
  // Kept until the write ends, so that a slot value reported by the instrument because of this
  // write is recognised as ours.
  writes_.emplace_back(number, write.uuids);
  // Counterpart of the manager's WriteEnded in WriteEnding. Until then IsWriting holds back a load
  // of this set list, so an early return between the two would leave loads waiting.
  manager_.WriteStarted(row_id_);
  // Shared with the job's function. When the queue destroys that function, run or not, the last
  // reference goes and the ending is reported.
  auto ending = std::make_shared<WriteEnding>();
  ending->component = this;
  ending->manager = &manager_;
  ending->row_id = row_id_;
  ending->write = number;
  // On the instrument's queue, in order with every other edit; it carries
  // all it needs, so it outlives this window.
  context_.presenter.queue().Submit("Set List write", [client, library, panel, write, ending](JobContext&) {
    const JobResult result = WriteSetListToDevice(*client, *library, *panel, write);
    ending->written = result.ok;
    // A failure without a title is passed on as not written but shows no box.
    if (!result.ok && result.title.isNotEmpty()) {
      ending->title = result.title;
      ending->text = result.BoxText();
    }
  });
}

// A successful write becomes the new stored table; a failed one is merely forgotten and stored_
// keeps its earlier contents. An unknown number is ignored.
void LibrarianSetListComponent::WriteEnded(int write, bool written) {
  auto found = std::find_if(writes_.begin(), writes_.end(), [write](const auto& w) { return w.first == write; });
  if (found == writes_.end()) return;
  if (written) stored_ = found->second;
  writes_.erase(found);
}

// --- Selection --------------------------------------------------------------

void LibrarianSetListComponent::SetAllSlotsSelected(bool selected) {
  for (SetListCell* cell : cells_) cell->SetSelected(selected);
}

int LibrarianSetListComponent::CountSelectedSlots() const {
  int count = 0;
  for (const SetListCell* cell : cells_) count += cell->IsSelected() ? 1 : 0;
  return count;
}

// Slots come in ascending order. The clipboard takes this order, and SelectOnSynth takes the first
// one.
std::vector<int> LibrarianSetListComponent::GetSelectedSlots() const {
  std::vector<int> slots;
  for (int i = 0; i < kSetListSlotCount; ++i) {
    if (cells_[i]->IsSelected()) slots.push_back(i);
  }
  return slots;
}

void LibrarianSetListComponent::CellClicked(SetListCell& cell, const juce::MouseEvent& event) {
  const int slot = cell.GetSlot();
  if (event.mods.isPopupMenu()) {
    // A right click inside the selection keeps it, so the menu acts on all of it; a right click
    // elsewhere selects that cell alone first.
    if (!cell.IsSelected()) {
      SetAllSlotsSelected(false);
      cell.SetSelected(true);
    }
    ShowContextMenu();
    return;
  }
  // Adds the range to the selection without clearing other cells. With no anchor yet, a shift
  // click falls through and selects the clicked cell only.
  if (event.mods.isShiftDown() && anchor_ != -1) {
    const int from = anchor_;
    const int step = slot >= from ? 1 : -1;
    // Walks towards the clicked slot with both ends included: from anchor 5 to slot 2 it selects
    // 5, 4, 3 and 2. The end test sits after the selection so that a range of one slot works too.
    // Newly selected cells move the anchor as it goes.
    for (int i = from;; i += step) {
      cells_[i]->SetSelected(true);
      if (i == slot) break;
    }
    return;
  }
  if (event.mods.isCtrlDown() || event.mods.isShiftDown()) {
    cell.SetSelected(event.mods.isCtrlDown() ? !cell.IsSelected() : true);
    return;
  }
  // Clearing first also deselects the clicked cell, so selecting it again is a change and makes it
  // the anchor even if it was selected before.
  SetAllSlotsSelected(false);
  cell.SetSelected(true);
  if (IsPerformanceSelectOnSelection(session_.settings())) SelectOnSynth();
}

void LibrarianSetListComponent::ShowContextMenu() {
  juce::PopupMenu menu;
  menu.setLookAndFeel(&context_.look_and_feel);
  // The items come from the command manager, so their texts and enabled state match the main menu
  // and the shortcuts.
  for (const juce::CommandID id : {kDelete, kCut, kCutAndShiftSlots, kCopy, kPaste, kInsertBefore}) {
    menu.addCommandItem(&context_.commands, id);
  }
  menu.addSeparator();
  menu.addCommandItem(&context_.commands, kSelectOnSynth);
  // Asynchronous: the chosen item invokes its command through the manager.
  ShowMenuAndRepaintAfter(menu, juce::PopupMenu::Options());
}

// --- Edits ------------------------------------------------------------------

bool LibrarianSetListComponent::CanEdit() const { return loaded_ && context_.state.Get().connected; }

// The single way slot edits reach the undo manager. Edits that ask not to be recorded, or that
// come while nothing is loaded or connected, end here without effect.
void LibrarianSetListComponent::Record(const SlotEdit& edit) {
  if (!edit.record || !CanEdit()) return;
  // Opens a separate undo step for each edit, otherwise successive edits could be undone together.
  // The undo manager owns the action and performs it at once.
  context_.undo.beginNewTransaction();
  context_.undo.perform(new ModifySetListContentsAction(*this, edit.table, edit.first, edit.count), edit.name);
}

// Replaces the former contents, so an empty selection leaves an empty clipboard.
void LibrarianSetListComponent::FillClipboard(const std::vector<int>& selected) {
  std::vector<SetListSlotEntry>& clip = manager_.Clipboard();
  clip.clear();
  for (const int slot : selected) clip.push_back(cells_[slot]->GetEntry());
}

void LibrarianSetListComponent::InsertBefore() {
  BusyPeriod busy(context_.state);
  // The edit function gets the table, the selection and the clipboard and returns a proposed
  // table; no cell changes until Record performs it.
  Record(InsertBeforeEdit(GetSlots(), GetSelectedSlots(), manager_.Clipboard()));
}

void LibrarianSetListComponent::PasteSlots() {
  BusyPeriod busy(context_.state);
  Record(PasteEdit(GetSlots(), GetSelectedSlots(), manager_.Clipboard()));
}

void LibrarianSetListComponent::CopySlots() {
  BusyPeriod busy(context_.state);
  FillClipboard(GetSelectedSlots());
}

void LibrarianSetListComponent::CutAndShiftSlots() {
  BusyPeriod busy(context_.state);
  const std::vector<int> selected = GetSelectedSlots();
  // Must come before Record, which changes the cells these entries are copied from.
  FillClipboard(selected);
  Record(CutAndShiftEdit(GetSlots(), selected));
}

void LibrarianSetListComponent::DeleteSlots(bool cut) {
  BusyPeriod busy(context_.state);
  const std::vector<int> selected = GetSelectedSlots();
  // Plain deletion leaves the clipboard as it was; a cut fills it while the cells still hold the
  // entries.
  if (cut) FillClipboard(selected);
  Record(DeleteEdit(GetSlots(), selected, cut));
}

// Covers both stages of an edit: waiting for the timer, and sent but not yet reported as ended.
bool LibrarianSetListComponent::HasUnwrittenEdits() const { return isTimerRunning() || !writes_.empty(); }

// True if the stored list or any write still under way has this performance at this slot. With A
// stored and B being written, both A and B are known, and C is not.
bool LibrarianSetListComponent::KnownToInstrument(int slot, const Poco::UUID& uuid) const {
  const auto i = static_cast<std::size_t>(slot);
  return stored_[i] == uuid ||
         std::any_of(writes_.begin(), writes_.end(), [i, &uuid](const auto& w) { return w.second[i] == uuid; });
}

void LibrarianSetListComponent::ApplyDeviceSlotChange(int slot, const SetListSlotEntry& entry) {
  if (slot < 0 || slot >= kSetListSlotCount || !loaded_) return;
  // What the instrument reports may be what it was told by a write of ours
  // or loaded from its stored list (a switch to this set list): that is no
  // change, and edits not written yet stand. Anything else was changed
  // there, and is kept by the write that follows.
  const SetListSlotEntry& shown = cells_[slot]->GetEntry();
  // With A stored and B shown but not sent, a report of A is ignored and B stands, while a report
  // of C is recorded as an undoable edit. A report of the performance already shown goes on, as
  // its name may differ.
  if (entry.uuid != shown.uuid && KnownToInstrument(slot, entry.uuid)) return;
  Record(DeviceSlotChangeEdit(GetSlots(), slot, entry));
}

// Collects everything from the cells first, because the task's body runs as a job and must not
// touch the component.
void LibrarianSetListComponent::SelectOnSynth() {
  const std::vector<int> selected = GetSelectedSlots();
  const int slot = selected.empty() ? -1 : selected.front();
  const Poco::UUID uuid = slot >= 0 ? cells_[slot]->GetEntry().uuid : Poco::UUID();
  const bool active = active_;
  std::shared_ptr<RemoteSoundLibrary> library = session_.library();
  Vornal8::VornalithClient* client = &session_.client();
  JobPresenter::Task task;
  task.name = "Select On Synth";
  task.body = [client, library, slot, uuid, active](JobContext&) {
    int send = slot;
    // If this set list is active, the slot number alone is sent: slot 5 sends 5. Otherwise the
    // performance is chosen by its library row id and the set list slot is then set to -1.
    if (!active) {
      std::int64_t row_id = 0;
      if (slot >= 0 && library != nullptr && library->GetRowIdForUuid(uuid, &row_id)) {
        if (const ObjectRef select = client->GetObjectByPath(Vornal8::kCurrentPerformanceSelectPath)) {
          select->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
        }
      }
      send = -1;
    }
    if (const ObjectRef slot_object = client->GetObjectByPath(Vornal8::kSetListSlotPath)) {
      slot_object->SetValue(VariantValue::MakeInt(send), kValueChangedByApplication);
    }
    return JobResult::Ok();
  };
  session_.Run(std::move(task));
}

// --- Drags and drops --------------------------------------------------------

void LibrarianSetListComponent::StartSlotDrag(const juce::MouseEvent& event) {
  // Carries slot numbers, not entries: HandleDrop reads the entries from the source's cells at the
  // drop.
  const std::vector<int> selected = GetSelectedSlots();
  if (selected.empty()) return;
  juce::Array<juce::var> description;
  description.add(kDragKindSlots);
  // Carried for what reads the description; the drop trusts only the
  // drag's own reference to its source.
  description.add(static_cast<juce::int64>(reinterpret_cast<std::intptr_t>(this)));
  juce::Rectangle<int> area;
  for (const int slot : selected) {
    description.add(slot);
    // An empty area means the first cell, whose bounds are taken as they are; a union with the
    // empty rectangle at the origin is avoided.
    area = area.isEmpty() ? cells_[slot]->getBounds() : area.getUnion(cells_[slot]->getBounds());
  }
  juce::Image image(juce::Image::ARGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
  {
    juce::Graphics g(image);
    for (const int slot : selected) {
      SetListCell& cell = *cells_[slot];
      juce::Graphics::ScopedSaveState state(g);
      // Moves the origin so that cells keep their relative places in the image, with unselected
      // slots between them left transparent.
      g.setOrigin(cell.getPosition() - area.getPosition());
      cell.paintEntireComponent(g, false);
    }
  }
  image.multiplyAllAlphas(0.4f);
  // Places the image where the cells were grabbed: with the area at (156, 46) and the press at
  // (170, 60), the offset is (-14, -14).
  const juce::Point<int> offset = area.getPosition() - event.getEventRelativeTo(this).getMouseDownPosition();
  // The true allows the drag to leave this window, which is needed to drop onto another set list's
  // editor.
  startDragging(description, this, juce::ScaledImage(image), true, &offset, &event.source);
}

void LibrarianSetListComponent::HandleDrop(const juce::var& description, juce::Component* source, int target, bool gap,
                                           bool copy) {
  if (!CanEdit()) return;
  const int kind = DragKind(description);
  SetListTable cells = GetSlots();
  // The dragged slots are listed in the description, so clearing the selection loses nothing, even
  // when this editor is also the source.
  SetAllSlotsSelected(false);
  if (kind == kDragKindRows) {
    std::vector<std::int64_t> row_ids;
    for (int i = 1; i < description.size(); ++i) row_ids.push_back(static_cast<juce::int64>(description[i]));
    if (row_ids.empty()) return;
    // The records are read off the message thread; the drop lands when
    // they are here, onto the table as it is then.
    std::shared_ptr<RemoteSoundLibrary> library = session_.library();
    // The window may close while the records are being read; the drop is then abandoned.
    juce::Component::SafePointer<LibrarianSetListComponent> self(this);
    session_.Read("Set List drop", [self, library, row_ids, target, gap](JobContext&) -> std::function<void()> {
      auto dropped = std::make_shared<std::vector<SetListSlotEntry>>();
      for (const std::int64_t id : row_ids) {
        RemoteSoundLibrary::Record record;
        Poco::UUID uuid;
        // One record that cannot be read cancels the whole drop.
        if (library == nullptr || !library->ReadRecordByRowId(id, &record) ||
            !UuidFromBytes(record.info().uuid(), &uuid)) {
          // An empty function leaves nothing to do on the message thread, so the table stays as it
          // was.
          return nullptr;
        }
        dropped->push_back({SetListNameText(record.info().name()), uuid});
      }
      return [self, dropped, target, gap] {
        if (LibrarianSetListComponent* component = self.getComponent()) {
          // Asks for the slots again instead of using the table from the moment of the drop, so
          // edits made during the read are kept. Record also checks again that editing is
          // possible.
          component->Record(DropEdit(component->GetSlots(), *dropped, {}, target, gap, false));
        }
      };
    });
    return;
  }
  if (kind != kDragKindSlots) return;
  // The source is the drag's own weak reference, and only while it is the
  // editor of a window that is still open.
  auto* from = dynamic_cast<LibrarianSetListComponent*>(source);
  if (from == nullptr) return;
  const std::vector<LibrarianSetListWindow*> windows = manager_.GetWindows();
  // This editor needs no lookup, since it is handling the drop itself; any other must belong to
  // one of the manager's windows.
  if (from != this && std::none_of(windows.begin(), windows.end(), [from](LibrarianSetListWindow* w) {
        return &w->GetComponent() == from;
      })) {
    return;
  }
  // Slots from another set list are copied whatever keys are held, so a drop here doesn't change
  // the other list.
  const bool move = from == this && !copy;
  std::vector<int> sources;
  std::vector<SetListSlotEntry> dropped;
  for (int i = 2; i < description.size(); ++i) {
    const int slot = static_cast<int>(description[i]);
    // One slot number out of range abandons the whole drop, before it can be used as an index.
    if (slot < 0 || slot >= kSetListSlotCount) return;
    sources.push_back(slot);
    dropped.push_back(from->GetCell(slot).GetEntry());
  }
  Record(DropEdit(cells, dropped, sources, target, gap, move));
}

// The container is that of the source, which may be another window or the library list, as that
// one runs the drag.
void LibrarianSetListComponent::RepaintWhenDragEnds(juce::Component* source) {
  drag_end_repaint_.Watch(juce::DragAndDropContainer::findParentDragContainerFor(source));
}

// Reached for drags this editor started, including those that end over no cell and so never call
// itemDropped.
void LibrarianSetListComponent::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&) {
  drag_end_repaint_.Watch(this);
}

// --- Commands ---------------------------------------------------------------

juce::ApplicationCommandTarget* LibrarianSetListComponent::getNextCommandTarget() {
  // Commands not in this table go on to the nearest parent that is a command target.
  return findFirstTargetParentComponent();
}

void LibrarianSetListComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
  commands_.GetAllCommands(commands);
}

void LibrarianSetListComponent::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  commands_.GetCommandInfo(command_id, result);
}

bool LibrarianSetListComponent::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
  return commands_.Perform(info.commandID);
}

// --- The name ---------------------------------------------------------------

void LibrarianSetListComponent::textEditorReturnKeyPressed(juce::TextEditor&) {
  // Focus leaves the field in any case, even when the name is unchanged or can't be changed now.
  window_.grabKeyboardFocus();
  const juce::String text = name_editor_.getText();
  if (text == current_name_ || !CanEdit()) return;
  context_.undo.beginNewTransaction();
  // Takes the new name first, then the old one for undo.
  context_.undo.perform(new ModifySetListActionChangeNameAction(*this, text, current_name_), "Change Set List Name");
}

// --- Names kept current -----------------------------------------------------

void LibrarianSetListComponent::SoundsAdded(SoundLibraryBase*, const SoundLibraryBase::RowIdSet& row_ids) {
  // Newly added sounds matter for slot names. Changed ones are also kept apart, because the set
  // list's own row may be among them.
  QueueIds(row_ids, false);
}

void LibrarianSetListComponent::SoundsChanged(SoundLibraryBase*, const SoundLibraryBase::RowIdSet& row_ids) {
  QueueIds(row_ids, true);
}

// Merges notifications until the message thread gets to them. Once everything is marked for
// reading, single ids add nothing and are no longer collected.
void LibrarianSetListComponent::QueueIds(const SoundLibraryBase::RowIdSet& row_ids, bool changed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_everything_) {
      // Boundaries holds a begin and an end for each range, so half its size is the number of
      // ranges: 6 entries are 3 ranges. Past the limit, reading all names replaces keeping the
      // list.
      if (row_ids.Boundaries().size() / 2 + pending_ids_.Boundaries().size() / 2 > kMaxPendingRanges) {
        pending_everything_ = true;
        pending_ids_.Clear();
        pending_changed_ids_.Clear();
      } else {
        row_ids.ForEachRange([&](std::int64_t begin, std::int64_t end) {
          pending_ids_.AddRange(begin, end);
          if (changed) pending_changed_ids_.AddRange(begin, end);
        });
      }
    }
  }
  triggerAsyncUpdate();
}

void LibrarianSetListComponent::SoundLibraryDeleted(SoundLibraryBase*) {}

// Takes the same way as the library's notifications: queued under the mutex, applied later if the
// slot still shows that performance.
void LibrarianSetListComponent::QueueSlotUpdate(const PendingSlotUpdate& update) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_updates_.push_back(update);
  }
  triggerAsyncUpdate();
}

void LibrarianSetListComponent::handleAsyncUpdate() {
  // One read at a time. What is queued stays where it is, and the end of the running read triggers
  // this method again.
  if (names_reading_) return;
  SoundLibraryBase::RowIdSet all;
  SoundLibraryBase::RowIdSet changed;
  bool everything = false;
  std::vector<PendingSlotUpdate> updates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the queued work and leaves empty containers behind, so the lock isn't held during the
    // slow reading.
    std::swap(all, pending_ids_);
    std::swap(changed, pending_changed_ids_);
    std::swap(everything, pending_everything_);
    updates.swap(pending_updates_);
  }
  // Also ends the chain: the end of each read triggers one more update, which stops here when
  // nothing new has come.
  if (!everything && all.Boundaries().empty() && updates.empty()) return;
  std::array<Poco::UUID, kSetListSlotCount> uuids;
  // The job works on this copy, as the cells belong to the message thread.
  for (int i = 0; i < kSetListSlotCount; ++i) uuids[static_cast<std::size_t>(i)] = cells_[i]->GetEntry().uuid;
  std::shared_ptr<RemoteSoundLibrary> library = session_.library();
  if (library == nullptr) return;
  const std::int64_t row_id = row_id_;
  juce::Component::SafePointer<LibrarianSetListComponent> self(this);
  names_reading_ = true;
  session_.Read("Set List names", [self, library, row_id, uuids, all = std::move(all), changed = std::move(changed),
                                   everything, updates](JobContext& job) -> std::function<void()> {
    auto name = std::make_shared<juce::String>();
    auto found = std::make_shared<std::vector<PendingSlotUpdate>>();
    // The set list's own name is read again only if its row was reported as changed, or when
    // everything must be read.
    if (everything || changed.Contains(row_id)) {
      RemoteSoundLibrary::Record record;
      if (library->ReadRecordByRowId(row_id, &record)) *name = SetListNameText(record.info().name());
    }
    if (everything || all.Count() > 0) {
      for (int i = 0; i < kSetListSlotCount && !job.IsCancelled(); ++i) {
        if (uuids[static_cast<std::size_t>(i)].isNull()) continue;
        RemoteSoundLibrary::Record record;
        // Slots know their performance by UUID while notifications give row ids, so the record has
        // to be read before the two can be compared.
        if (library->ReadRecordByUuid(uuids[static_cast<std::size_t>(i)], &record) &&
            (everything || all.Contains(record.id()))) {
          found->push_back({record.info().name(), uuids[static_cast<std::size_t>(i)], i});
        }
      }
    }
    for (PendingSlotUpdate update : updates) {
      // An update without a name has it looked up; a performance not in the library gets the
      // initial performance's name.
      if (update.name.empty()) {
        RemoteSoundLibrary::Record record;
        update.name = library->ReadRecordByUuid(update.uuid, &record) ? record.info().name() : InitPerformanceName;
      }
      // Added after the names read above, so that for the same slot an explicit update is applied
      // last and wins.
      found->push_back(update);
    }
    return [self, name, found] {
      LibrarianSetListComponent* component = self.getComponent();
      if (component == nullptr) return;
      // Reset before the loaded_ check. Returning earlier would leave the flag set and stop all
      // later name updates.
      component->names_reading_ = false;
      // What came meanwhile.
      component->triggerAsyncUpdate();
      if (!component->loaded_) return;
      // A name being typed is the user's: it is left alone.
      // Nor does an older name undo a rename not yet written.
      if (name->isNotEmpty() && !component->name_editor_.hasKeyboardFocus(true) && !component->HasUnwrittenEdits()) {
        component->SetNameText(*name);
        component->UpdateWindowTitle();
      }
      for (const PendingSlotUpdate& update : *found) {
        if (update.slot < 0 || update.slot >= kSetListSlotCount) continue;
        SetListCell& cell = component->GetCell(update.slot);
        // Only a slot that still shows that performance.
        if (cell.GetEntry().uuid != update.uuid) continue;
        // Writes to the cell directly: a refreshed name is not an edit, so it makes no undo step
        // and starts no write.
        cell.SetSlot({SetListNameText(update.name), update.uuid});
      }
    };
  });
}

// --- Layout -----------------------------------------------------------------

void LibrarianSetListComponent::paint(juce::Graphics& g) { g.fillAll(kBackground); }

// At 600 by 600 the name row starts at y = 8 and the grid at 8 + 30 + 8 = 46. Columns are (600 -
// 40) / 4 = 140 wide, at x = 8, 156, 304 and 452, and cells are (600 - 182) / 16 = 26 high.
void LibrarianSetListComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  int y = std::min(h, 8);
  const int row = std::max(0, std::min(kNameRowHeight, h - y));
  name_label_.setBounds(0, y, std::min(w, 75), row);
  name_editor_.setBounds(86, y + (row - 22) / 2, std::max(0, w - 94), std::min(22, row));
  y += row + 8;
  // Columns keep a width of at least 60, so in a very narrow window they run past the right edge
  // instead of vanishing.
  const int column_width = std::max(60, (w - 40) / 4);
  const int cell_height = std::max(0, (h - 182) / 16);
  for (int column = 0; column < 4; ++column) {
    const int x = 8 + column * (column_width + 8);
    int cy = y;
    for (int r = 0; r < 16; ++r) {
      // Slots are numbered down the columns: column 1, row 2 is slot 1 * 16 + 2 = 18. Its gap is
      // placed directly above it.
      const int slot = column * 16 + r;
      gaps_[slot]->setBounds(x, cy, column_width, kGapHeight);
      cy += kGapHeight;
      cells_[slot]->setBounds(x, cy, column_width, cell_height);
      cy += cell_height;
    }
  }
}

// Gives just the id, menu and order of the editor's "Edit" commands, without texts, keys or
// actions, so the menu's layout can be had with no set list window. The numbers must match those
// given in the component's constructor.
CommandTable MakeSetListMenuRows() {
  CommandTable table;
  const std::vector<std::pair<juce::CommandID, int>> rows = {
      {kDelete, 200}, {kCut, 210}, {kCutAndShiftSlots, 220}, {kCopy, 230}, {kPaste, 240}, {kInsertBefore, 250},
      {kSelectAll, 300}, {kDeselectAll, 310}, {kSelectOnSynth, 420}};
  for (const auto& [id, order] : rows) {
    CommandRow row;
    row.id = id;
    row.menu = "Edit";
    row.menu_order = order;
    table.Add(row);
  }
  return table;
}

}  // namespace Vornalith
}  // namespace Oskavel
