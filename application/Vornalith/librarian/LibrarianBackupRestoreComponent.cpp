/*
 * Shows the backup and restore panel and drives its runs on worker threads. Prepare sets mode and
 * path and asks for the idle state, and Start asks for a run; such requests pass through
 * RequestState to handleAsyncUpdate, where ApplyRequestedState makes the state current, lays the
 * panel out and starts the worker. The workers get link_ instead of the panel, so that it can be
 * detached before the panel goes. The application is kept busy from Prepare until the panel closes
 * or, after a disconnect, until a run still going has ended.
 */
#include "librarian/LibrarianBackupRestoreComponent.h"

#include "librarian/LibrarianFileTypes.h"

namespace Oskavel {
namespace Vornalith {

namespace {

constexpr juce::uint32 kLineColour = 0xffb3b3b3;

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

// A text read from a file, cut to what a label or editor shows.
juce::String Shown(const std::string& text, int max_characters) {
  // A UTF-8 character takes at most 4 bytes, so for 10 characters the first 40 bytes are enough
  // and a huge text is not converted whole. If the byte cut splits a character, that one lies
  // beyond the tenth and the second cut drops it.
  const std::size_t bytes = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max_characters) * 4);
  return Utf8(text.substr(0, bytes)).substring(0, max_characters);
}

// Takes rows from the top of what is left of the panel's height.
class Rows {
 public:
  explicit Rows(int height) : left_(juce::jmax(height, 0)) {}
  // The top and height of the next row of `height` (never more than is left).
  std::pair<int, int> Take(int height) {
    // With 20 left, a row of 30 gets 20 and each later one gets a height of 0 at the bottom edge,
    // so rows neither overlap nor leave the panel.
    const int taken = juce::jlimit(0, left_, height);
    const std::pair<int, int> row{y_, taken};
    y_ += taken;
    left_ -= taken;
    return row;
  }
  void Gap(int height) { Take(height); }

 private:
  int y_ = 0;
  int left_;
};

}  // namespace

// Can be called from a worker: the text is stored under the lock and the message thread shows it
// later. If several come before that, only the last is shown.
void LibrarianBackupRestoreComponent::AsyncLabel::SetTextAsync(const juce::String& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = text;
  }
  triggerAsyncUpdate();
}

// The text last set, which the label itself may not show yet.
juce::String LibrarianBackupRestoreComponent::AsyncLabel::GetPendingText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void LibrarianBackupRestoreComponent::AsyncLabel::handleAsyncUpdate() {
  std::lock_guard<std::mutex> lock(mutex_);
  setText(pending_, juce::dontSendNotification);
}

// ---------------------------------------------------------------------------

LibrarianBackupRestoreComponent::LibrarianBackupRestoreComponent(ApplicationContext& context, Listener& listener)
    : context_(context),
      listener_(listener),
      link_(std::make_shared<BackupRestoreOwnerLink>(this)),
      backup_thread_(std::make_shared<BackupThread>(link_)),
      restore_thread_(std::make_shared<RestoreThread>(link_)),
      backup_queue_(backup_thread_->name(), &context.reaper),
      restore_queue_(restore_thread_->name(), &context.reaper) {
  setName("BackupRestore");
  title_.setFont(juce::Font(28.0f));
  title_.setJustificationType(juce::Justification::centred);
  status_.setJustificationType(juce::Justification::centred);
  notes_.setMultiLine(true);
  notes_.setReturnKeyStartsNewLine(true);
  for (int item = 0; item < kNumBackupItems; ++item) {
    toggles_[static_cast<std::size_t>(item)] = std::make_unique<juce::ToggleButton>(BackupItemName(item));
  }
  // Title, device, status and Cancel are always shown; the others as the
  // mode and state say, from the first layout on.
  for (juce::Component* child : {static_cast<juce::Component*>(&title_), static_cast<juce::Component*>(&device_),
                                 static_cast<juce::Component*>(&status_), static_cast<juce::Component*>(&cancel_)}) {
    addAndMakeVisible(child);
  }
  for (juce::Component* child :
       {static_cast<juce::Component*>(&version_), static_cast<juce::Component*>(&date_),
        static_cast<juce::Component*>(&notes_label_), static_cast<juce::Component*>(&warning_),
        static_cast<juce::Component*>(&notes_), static_cast<juce::Component*>(&progress_),
        static_cast<juce::Component*>(&start_)}) {
    addChildComponent(child);
  }
  for (auto& toggle : toggles_) addChildComponent(*toggle);
  start_.addListener(this);
  cancel_.addListener(this);
}

LibrarianBackupRestoreComponent::~LibrarianBackupRestoreComponent() {
  // From here no worker reaches this panel; a running one is told to stop
  // and to tell nobody of its end.
  link_->Detach();
  for (BackupRestoreThreadBase* thread : {static_cast<BackupRestoreThreadBase*>(backup_thread_.get()),
                                          static_cast<BackupRestoreThreadBase*>(restore_thread_.get())}) {
    // Quiet comes before Cancel, so that the end which the cancel brings about is already one to
    // be silent about.
    thread->Quiet();
    thread->Cancel();
  }
  cancelPendingUpdate();
  start_.removeListener(this);
  cancel_.removeListener(this);
}

// A run that was cancelled still counts until its thread has really ended.
bool LibrarianBackupRestoreComponent::IsOperationRunning() const {
  return backup_thread_->IsRunning() || restore_thread_->IsRunning();
}

void LibrarianBackupRestoreComponent::SetBusy(bool busy) {
  // The state's listeners refresh the command states.
  context_.state.SetBusy(busy);
  context_.commands.commandStatusChanged();
}

bool LibrarianBackupRestoreComponent::ReadBackupFileHeader(const std::string& path, BackupFileHeader* header) {
  return ReadLibrarianFileHeader(path, {ContainerKinds::kBackup}, kBackupPayloads, &header->version, &header->date,
                                 &header->notes);
}

// In backup mode prepared is called before this returns. In restore mode it is called later, once
// the file's header has been read, and not at all if the panel was closed or prepared again
// meanwhile.
void LibrarianBackupRestoreComponent::Prepare(int mode, const juce::String& path,
                                              std::function<void(bool)> prepared) {
  SetBusy(true);
  open_ = true;
  release_busy_when_ended_ = false;
  // The number marks this call. If file A is prepared as 1 and file B as 2 before A has been read,
  // A's answer finds 2 and is dropped, so it cannot fill the panel with the wrong header.
  const int generation = ++prepare_generation_;
  path_ = path;
  // A mode other than kRestoreMode counts as backup, so the rest of the class has two cases only.
  mode_ = mode == kRestoreMode ? kRestoreMode : kBackupMode;
  if (mode_ == kBackupMode) {
    const bool ready = FinishPrepare(nullptr);
    if (prepared) prepared(ready);
    return;
  }
  // The user's file may be large, damaged or on a slow disk: it is read
  // off the message thread, and the panel carries on when it has been.
  const juce::Component::SafePointer<LibrarianBackupRestoreComponent> self(this);
  // The job works with copies of the reader and the path, as the panel may change or be deleted
  // while the file is read.
  const HeaderReader reader = header_reader_;
  const std::string file = path_.toStdString();
  restore_queue_.Submit("Backup file header", [self, reader, file, generation, prepared](JobContext&) {
    // Shared, because the message that uses the header can run after this job has ended.
    auto header = std::make_shared<BackupFileHeader>();
    const bool read = reader && reader(file, header.get());
    juce::MessageManager::callAsync([self, generation, prepared, header, read] {
      // The pointer is tested here and not in the job: the panel is deleted on the message thread,
      // so it cannot go between this test and the use.
      if (self == nullptr || !self->open_ || self->prepare_generation_ != generation) return;
      const bool ready = self->FinishPrepare(read ? header.get() : nullptr);
      if (prepared) prepared(ready);
    });
  });
}

// Fills the panel for the mode. A null header is normal for a backup, which has no file to read
// yet, but for a restore it means the file could not be read: a box is shown, false is returned
// and no state is requested.
bool LibrarianBackupRestoreComponent::FinishPrepare(const BackupFileHeader* header) {
  title_.setText(mode_ == kBackupMode ? "Backup" : "Restore", juce::dontSendNotification);
  progress_.SetValue(0.0);
  notes_.setReadOnly(mode_ == kRestoreMode);
  notes_.clear();
  // Takes back the "Done" or "Canceling..." that an earlier run may have left on the button.
  cancel_.setButtonText("Cancel");
  const juce::String file_name = juce::File(path_).getFileName();
  juce::String device_prefix;
  if (mode_ == kRestoreMode) {
    if (header == nullptr) {
      juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Restore Failed",
                                             "Failed to read backup file '" + file_name + "'");
      return false;
    }
    version_.setText("Backup created on version: " + Shown(header->version, kMaxShownText),
                     juce::dontSendNotification);
    date_.setText("Backup created on date: " + Shown(header->date, kMaxShownText), juce::dontSendNotification);
    notes_.setText(Shown(header->notes, kMaxShownNotes), false);
    for (auto& toggle : toggles_) toggle->setToggleState(true, juce::dontSendNotification);
    // A restore starts with everything ticked except the calibration data, which the user has to
    // choose. This line must follow the loop, which ticks it too.
    toggles_[kBackupCalibrationData]->setToggleState(false, juce::dontSendNotification);
    notes_label_.setText("Notes Saved With Backup", juce::dontSendNotification);
    device_prefix = "To connected device: ";
  } else {
    notes_label_.setText("Notes To Save With Backup", juce::dontSendNotification);
    device_prefix = "From connected device: ";
  }
  device_.setText(device_prefix + context_.state.Get().host, juce::dontSendNotification);
  // Forced, because the panel may be idle already: without it the request would be dropped, and
  // the status text, the layout and the version shown would stay those of the last use.
  RequestState(State::kIdle, true);
  return true;
}

// Does nothing unless a run is the current state. Otherwise it cancels the run's thread and asks
// for the idle state without waiting for the thread to end.
void LibrarianBackupRestoreComponent::CancelRunningOperation() {
  const State state = current_.load();
  if (state == State::kBackingUp) {
    backup_thread_->Cancel();
  } else if (state == State::kRestoring) {
    restore_thread_->Cancel();
  } else {
    return;
  }
  RequestState(State::kIdle, false);
}

void LibrarianBackupRestoreComponent::HideForDisconnect() {
  setVisible(false);
  if (!open_) return;
  open_ = false;
  // Makes the answer of a header read still under way come too late.
  ++prepare_generation_;
  // Its failures are no news now: the connection went.
  if (IsOperationRunning()) {
    backup_thread_->Quiet();
    restore_thread_->Quiet();
    // The application stays busy while a worker is still running. The update that follows its end
    // comes to ReleaseBusyIfEnded, which lets go then.
    release_busy_when_ended_ = true;
  } else {
    SetBusy(false);
  }
}

// Runs at each update. The flag is cleared before the release, so the busy state is given back
// once for each disconnect.
void LibrarianBackupRestoreComponent::ReleaseBusyIfEnded() {
  if (!release_busy_when_ended_ || IsOperationRunning()) return;
  release_busy_when_ended_ = false;
  SetBusy(false);
}

void LibrarianBackupRestoreComponent::SetProgress(double value) { progress_.SetValue(value); }

void LibrarianBackupRestoreComponent::SetMessageText(const juce::String& text) { status_.SetTextAsync(text); }

// A request for the state already current is dropped unless forced. Several requests before the
// update leave only the last one to be applied.
void LibrarianBackupRestoreComponent::RequestState(State state, bool force) {
  if (state == current_.load() && !force) return;
  // The state is stored before the flag is set, and handleAsyncUpdate clears the flag before the
  // state is loaded. A request arriving in between sets the flag again and gets its own update, so
  // none is lost.
  requested_ = state;
  state_requested_ = true;
  triggerAsyncUpdate();
}

// The message holds copies of the two texts and no pointer to the panel, so the box appears even
// if the panel has gone by then.
void LibrarianBackupRestoreComponent::ShowFailure(const juce::String& title, const juce::String& message) {
  juce::MessageManager::callAsync([title, message] {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
  });
}

void LibrarianBackupRestoreComponent::ShowRestoreCut(const juce::String& title, const juce::String& message,
                                                     const std::string& path, int item) {
  // Stored and posted, as the other reports of a worker: the box comes from
  // the next update, on the message thread.
  {
    std::lock_guard<std::mutex> lock(cut_mutex_);
    // There is room for one report: a second before the update replaces the first.
    cut_ = RestoreCut{title, message, path, item};
  }
  triggerAsyncUpdate();
}

void LibrarianBackupRestoreComponent::Listener::ShowRestoreCut(const juce::String& title, const juce::String& message,
                                                               const std::string&, int) {
  // The default for a listener that offers no new try: a plain warning, with the path and the item
  // unused.
  juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}

// Runs a restore of one item alone: it ticks that item, clears the others and then does what a
// click on Start would. It is refused when the panel is closed, in backup mode or still at work.
void LibrarianBackupRestoreComponent::StartRestoreOfItem(int item) {
  // Called once the panel is prepared; its Idle may still be on its way,
  // and this request takes its place.
  if (!open_ || mode_ != kRestoreMode || IsOperationRunning()) return;
  for (int k = 0; k < kNumBackupItems; ++k) {
    toggles_[static_cast<std::size_t>(k)]->setToggleState(k == item, juce::dontSendNotification);
  }
  RequestState(State::kRestoring, false);
}

// Only asks the threads to stop and returns at once; IsOperationRunning tells when they have
// ended.
void LibrarianBackupRestoreComponent::StopRunForQuit() {
  // The restore's own cancel: it takes effect between items only.
  if (backup_thread_->IsRunning()) backup_thread_->Cancel();
  if (restore_thread_->IsRunning()) {
    cancel_.setButtonText("Canceling...");
    restore_thread_->Cancel();
  }
}

void LibrarianBackupRestoreComponent::paint(juce::Graphics& g) {
  g.setColour(juce::Colour(kLineColour));
  g.drawLine(0.0f, 0.0f, static_cast<float>(getWidth() - 1), 0.0f, 1.0f);
}

// Sets visibility as well as bounds, from mode_ and current_. ApplyRequestedState therefore calls
// it directly when the state changes, although the panel's size has not.
void LibrarianBackupRestoreComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  const State state = current_.load();
  const bool idle = state == State::kIdle;
  const bool backup = mode_ == kBackupMode;
  const int wide_x = (w - kWideWidth) / 2;
  Rows rows(h);
  auto full = [&](juce::Component& child, int height) {
    const auto row = rows.Take(height);
    child.setBounds(0, row.first, w, row.second);
  };
  auto centred = [&](juce::Component& child, int height) {
    const auto row = rows.Take(height);
    child.setBounds(wide_x, row.first, kWideWidth, row.second);
  };

  rows.Gap(static_cast<int>(h * (backup ? 0.2 : 0.05)));
  full(title_, 30);
  rows.Gap(16);
  full(device_, 15);

  start_.setVisible(idle);
  progress_.setVisible(!idle);
  if (backup) {
    version_.setVisible(true);
    notes_label_.setVisible(true);
    notes_.setVisible(true);
    notes_.setReadOnly(!idle);
    date_.setVisible(false);
    warning_.setVisible(false);
    for (auto& toggle : toggles_) toggle->setVisible(false);
    rows.Gap(4);
    full(version_, 15);
    rows.Gap(16);
    centred(notes_label_, 15);
    rows.Gap(4);
    centred(notes_, 45);
  } else {
    const bool details = idle || state == State::kRestoring;
    for (juce::Component* child : {static_cast<juce::Component*>(&version_), static_cast<juce::Component*>(&date_),
                                   static_cast<juce::Component*>(&notes_label_),
                                   static_cast<juce::Component*>(&notes_)}) {
      child->setVisible(details);
    }
    warning_.setVisible(idle);
    for (auto& toggle : toggles_) {
      toggle->setVisible(true);
      toggle->setEnabled(state != State::kRestoring);
    }
    rows.Gap(4);
    full(version_, 15);
    rows.Gap(4);
    full(date_, 15);
    rows.Gap(16);
    centred(notes_label_, 15);
    rows.Gap(4);
    centred(notes_, 45);
    rows.Gap(16);
    // The toggles share one block, which may be cut short. If it is two and a half toggles high,
    // the third gets half its height and the later ones get 0 at the block's lower edge.
    const auto block = rows.Take(kToggleBlockHeight);
    for (int item = 0; item < kNumBackupItems; ++item) {
      const int top = item * kToggleHeight;
      const int height = juce::jlimit(0, kToggleHeight, block.second - top);
      toggles_[static_cast<std::size_t>(item)]->setBounds(wide_x + kToggleIndent, block.first + juce::jmin(top, block.second),
                                                          kWideWidth, height);
    }
  }

  rows.Gap(16);
  full(status_, 15);
  if (!idle) {
    rows.Gap(4);
    const auto row = rows.Take(15);
    // The bar is centred in its row: in a full row of 15 it is 8 high and starts 3 below the top.
    const int bar = juce::jmin(8, row.second);
    progress_.setBounds(wide_x, row.first + (row.second - bar) / 2, kWideWidth, bar);
  } else if (!backup) {
    rows.Gap(16);
    full(warning_, 15);
  }

  rows.Gap(16);
  const auto buttons = rows.Take(kButtonHeight);
  const int centre_x = (w - kButtonWidth) / 2;
  // When idle, Start and Cancel stand at equal distances from the centre. During a run and after
  // its end Cancel has the centre to itself, as Start is hidden.
  if (idle) {
    start_.setBounds(centre_x - kButtonOffset, buttons.first, kButtonWidth, buttons.second);
    cancel_.setBounds(centre_x + kButtonOffset, buttons.first, kButtonWidth, buttons.second);
  } else {
    cancel_.setBounds(centre_x, buttons.first, kButtonWidth, buttons.second);
  }
}

// What Cancel does depends on the state: during a run it only asks the worker to stop and the
// panel stays open, otherwise it closes the panel. A second click on Start before the update asks
// for the same state again, and the merged update starts one run.
void LibrarianBackupRestoreComponent::buttonClicked(juce::Button* button) {
  const State state = current_.load();
  if (button == &start_) {
    const State wanted = mode_ == kBackupMode ? State::kBackingUp : State::kRestoring;
    if (state != wanted) RequestState(wanted, false);
    return;
  }
  if (button != &cancel_) return;
  switch (state) {
    case State::kBackingUp:
      backup_thread_->Cancel();
      break;
    case State::kRestoring:
      cancel_.setButtonText("Canceling...");
      restore_thread_->Cancel();
      break;
    default:
      CloseBackupRestorePanel();
      break;
  }
}

// The test of open_ makes a second close do nothing, so the listener is told once and a busy state
// that is no longer the panel's is not released.
void LibrarianBackupRestoreComponent::CloseBackupRestorePanel() {
  if (!open_) return;
  open_ = false;
  ++prepare_generation_;
  listener_.BackupRestorePanelClosed();
  SetBusy(false);
}

// A state that does not belong to the mode gives an empty text; ApplyRequestedState does not show
// it.
juce::String LibrarianBackupRestoreComponent::StatusText(int mode, State state, const juce::String& file_name) {
  if (mode == kBackupMode) {
    switch (state) {
      case State::kIdle: return "Press Start to begin backup to '" + file_name + "'";
      case State::kBackingUp: return "Preparing Backup";
      case State::kCanceled: return "Backup canceled";
      case State::kFailed: return "Backup failed";
      case State::kSucceeded: return "Backup successfully written to '" + file_name + "'";
      default: return {};
    }
  }
  switch (state) {
    case State::kIdle: return "Press Start to restore selected items";
    case State::kRestoring: return "Preparing Restore";
    case State::kCanceled: return "Restore canceled. Data on device may be incomplete.";
    case State::kFailed: return "Restore failed. Data on device may be incomplete.";
    case State::kSucceeded: return "Restored successfully from '" + file_name + "'";
    default: return {};
  }
}

// Collects the services and inputs and starts the worker. Paths, notes and ticks are copied out of
// the panel, so the user's later changes do not reach a run already started.
void LibrarianBackupRestoreComponent::StartRun(State state) {
  BackupRestoreServices services = listener_.BackupRestoreServicesForRun();
  if (state == State::kBackingUp) {
    // What the run works with is taken here, on the message thread.
    BackupThread::Inputs inputs;
    inputs.path = path_.toStdString();
    inputs.notes = notes_.getText().toStdString();
    backup_thread_->Start(backup_queue_, std::move(services), std::move(inputs));
  } else {
    // The listener hears of the restore before its thread is started, so it can get ready while
    // nothing has been written yet.
    listener_.RestoreStarting();
    RestoreThread::Inputs inputs;
    inputs.path = path_.toStdString();
    for (int item = 0; item < kNumBackupItems; ++item) {
      inputs.ticked[static_cast<std::size_t>(item)] = toggles_[static_cast<std::size_t>(item)]->getToggleState();
    }
    restore_thread_->Start(restore_queue_, std::move(services), std::move(inputs));
  }
}

void LibrarianBackupRestoreComponent::handleAsyncUpdate() {
  // An update may come for the end of a run alone.
  if (state_requested_.exchange(false)) ApplyRequestedState();
  ReleaseBusyIfEnded();
  // The box offers to restore the item again: it comes once the run has let
  // go of the instrument (its end brings another update), so that a quick
  // click on it never finds the run still at work and is refused.
  if (IsOperationRunning()) return;
  std::optional<RestoreCut> cut;
  {
    std::lock_guard<std::mutex> lock(cut_mutex_);
    // The swap empties cut_ under the lock, so a report is shown once. The listener is called
    // after the lock is released, so a worker with a new report need not wait for it.
    cut.swap(cut_);
  }
  if (cut) listener_.ShowRestoreCut(cut->title, cut->message, cut->path, cut->item);
}

void LibrarianBackupRestoreComponent::ApplyRequestedState() {
  const State state = requested_.load();
  // Must come first: resized and the buttons read current_, and the layout below has to be that of
  // the new state.
  current_ = state;
  const juce::String file_name = juce::File(path_).getFileName();
  const juce::String text = StatusText(mode_, state, file_name);
  // A backup panel cannot restore and a restore panel cannot back up. For such a request the
  // status text is left alone and no run is started.
  const bool valid = mode_ == kBackupMode ? state != State::kRestoring : state != State::kBackingUp;
  if (valid) status_.SetTextAsync(text);
  switch (state) {
    case State::kIdle:
      if (mode_ == kBackupMode) {
        const juce::Component::SafePointer<LibrarianBackupRestoreComponent> self(this);
        // The answer may come after the panel has gone, hence the safe pointer. Without a version
        // the label keeps its text.
        listener_.ReadInstrumentVersion([self](std::optional<std::string> version) {
          if (self == nullptr || !version) return;
          self->version_.setText("Current Version: " + Shown(*version, kMaxShownText), juce::dontSendNotification);
        });
      }
      resized();
      break;
    case State::kBackingUp:
    case State::kRestoring:
      if (!valid) break;
      // The panel changes to its running layout before the worker starts, so the progress bar is
      // there for the first report.
      resized();
      StartRun(state);
      break;
    case State::kCanceled:
    case State::kFailed:
    case State::kSucceeded:
      // Only the button's text changes: the layout stays that of the run, with the outcome in the
      // status line. As the state is no longer a running one, the next click on this button closes
      // the panel.
      cancel_.setButtonText("Done");
      break;
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
