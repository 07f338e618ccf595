#pragma once
// The backup and restore panel: it covers the browser while the user backs
// the instrument up into a file or restores chosen items from one, shows
// the notes, the items to restore, the progress and the outcome, and offers
// Start and Cancel (which reads "Done" once a run has ended).
//
// The panel owns its two workers (BackupThread, RestoreThread) and their
// queues. They report through the panel's thread-safe operations
// (SetProgress, SetMessageText, RequestState, ShowFailure, ShowRestoreCut),
// which only store and post: states, texts, layout and a cut restore's box
// change on the message thread, in handleAsyncUpdate. Nothing here waits for a worker: Cancel sets a flag,
// and a panel that goes lets its queues hand the threads to the reaper.
//
// The application is busy from Prepare until the panel closes (or, when the
// connection ends while it is shown, until its worker has ended).
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationContext.h"
#include "common/src/JobQueue.h"
#include "librarian/BackupRestoreThreadBase.h"
#include "librarian/BackupThread.h"
#include "librarian/ProgressBarComponent.h"
#include "librarian/RestoreThread.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianBackupRestoreComponent : public juce::Component,
                                        public juce::Button::Listener,
                                        public juce::AsyncUpdater,
                                        public BackupRestoreOwner {
 public:
  using BackupThread = Vornalith::BackupThread;
  using RestoreThread = Vornalith::RestoreThread;

  // A label whose text may be set from any thread: the text waits under a
  // mutex and is shown on the message thread.
  class AsyncLabel : public juce::Label, public juce::AsyncUpdater {
   public:
    AsyncLabel(const juce::String& name, const juce::String& text) : juce::Label(name, text) {}
    ~AsyncLabel() override { cancelPendingUpdate(); }
    void SetTextAsync(const juce::String& text);
    juce::String GetPendingText() const;
    void handleAsyncUpdate() override;

   private:
    mutable std::mutex mutex_;
    juce::String pending_;
  };

  // What the panel asks of its owner, the main component; message thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The panel closed: the browser comes back.
    virtual void BackupRestorePanelClosed() = 0;
    // What a run reaches of the instrument now (an empty library when no
    // instrument is connected).
    virtual BackupRestoreServices BackupRestoreServicesForRun() = 0;
    // A restore is about to change the instrument's set lists.
    virtual void RestoreStarting() = 0;
    // Reads the text of the instrument's version off the message thread;
    // `done` hears it on the message thread, nullopt when there is no such
    // object (or no instrument).
    virtual void ReadInstrumentVersion(std::function<void(std::optional<std::string>)> done) = 0;
    // A restore stopped inside an item it had deleted: the box that says
    // so and offers to restore that item again from the file at `path`.
    // Without an owner that can, the box alone.
    virtual void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string& path,
                                int item);
  };

  enum Mode { kBackupMode = 0, kRestoreMode = 1 };
  using State = BackupRestoreState;

  // What a backup file's header tells the restore's panel.
  struct BackupFileHeader {
    std::string version;
    std::string date;
    std::string notes;
  };
  // Reads the header of the backup file at the path; false when it is no
  // backup this program reads. Runs on the panel's "Restore" queue.
  using HeaderReader = std::function<bool(const std::string& path, BackupFileHeader* header)>;
  // The validating read of a backup's header (ReadLibrarianFileHeader).
  static bool ReadBackupFileHeader(const std::string& path, BackupFileHeader* header);

  static constexpr int kWideWidth = 500;
  static constexpr int kToggleHeight = 22;
  static constexpr int kToggleBlockHeight = 198;
  static constexpr int kToggleIndent = 150;
  static constexpr int kButtonWidth = 100;
  static constexpr int kButtonHeight = 20;
  static constexpr int kButtonOffset = 54;
  // The most of a file's notes, version and date texts that are shown.
  static constexpr int kMaxShownNotes = 16384;
  static constexpr int kMaxShownText = 256;

  LibrarianBackupRestoreComponent(ApplicationContext& context, Listener& listener);
  // Workers still running are canceled and told nothing more; their
  // threads go to the reaper.
  ~LibrarianBackupRestoreComponent() override;

  // Readies the panel for a backup to (kBackupMode) or a restore from
  // (kRestoreMode) the file at `path`; the application is busy from here.
  // `prepared` hears on the message thread whether the panel is ready: a
  // backup's at once, a restore's once the file's header has been read on
  // the "Restore" queue (the user's file is never read on the message
  // thread), false after the box "Restore Failed" when it is no backup. It
  // is not called when the panel closed or went meanwhile.
  void Prepare(int mode, const juce::String& path, std::function<void(bool)> prepared);
  // How a restore's header is read; tests put a reader of their own here.
  void SetHeaderReader(HeaderReader reader) { header_reader_ = std::move(reader); }
  // The connection ended while the panel is shown: a running worker is
  // canceled, the panel asks for Idle and is hidden. The busy flag clears
  // now, or when the worker has ended.
  void CancelRunningOperation();
  void HideForDisconnect();
  // As Cancel in Idle or after a run: the owner returns to the browser and
  // the application is no longer busy.
  void CloseBackupRestorePanel();
  // A prepared restore of that item alone (a BackupItemType): the toggles
  // ticked so, and the run started.
  void StartRestoreOfItem(int item);
  // Lets a run stop where it may, for a program that is quitting: a backup
  // at its next chunk, a restore once the item in progress is whole.
  void StopRunForQuit();

  // BackupRestoreOwner: safe from any thread.
  void SetProgress(double value) override;
  void SetMessageText(const juce::String& text) override;
  void RequestState(State state, bool force) override;
  State GetCurrentState() const override { return current_.load(); }
  void ShowFailure(const juce::String& title, const juce::String& message) override;
  void RunEnded() override { triggerAsyncUpdate(); }
  void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string& path,
                      int item) override;

  int GetMode() const { return mode_; }
  const juce::String& GetPath() const { return path_; }
  // Whether a worker has been started and has not reported its end.
  bool IsOperationRunning() const;
  bool IsRestoreRunning() const { return restore_thread_->IsRunning(); }
  // Whether the panel is between Prepare and its closing.
  bool IsOpen() const { return open_; }

  void paint(juce::Graphics& g) override;
  void resized() override;
  void buttonClicked(juce::Button* button) override;
  void handleAsyncUpdate() override;

  // The children, for the layout's tests and the user interface's.
  juce::Label& GetTitleLabel() { return title_; }
  juce::Label& GetDeviceLabel() { return device_; }
  juce::Label& GetVersionLabel() { return version_; }
  juce::Label& GetDateLabel() { return date_; }
  juce::Label& GetNotesLabel() { return notes_label_; }
  juce::Label& GetWarningLabel() { return warning_; }
  juce::TextEditor& GetNotesEditor() { return notes_; }
  ProgressBarComponent& GetProgressBar() { return progress_; }
  juce::ToggleButton& GetToggle(int item) { return *toggles_[static_cast<std::size_t>(item)]; }
  AsyncLabel& GetStatusLabel() { return status_; }
  juce::TextButton& GetStartButton() { return start_; }
  juce::TextButton& GetCancelButton() { return cancel_; }

  // The status text of a mode and state, with the file's name.
  static juce::String StatusText(int mode, State state, const juce::String& file_name);

 private:
  // The rest of Prepare, with a restore's header (null when it did not read).
  bool FinishPrepare(const BackupFileHeader* header);
  void StartRun(State state);
  // The requested state made current, with what it shows and starts.
  void ApplyRequestedState();
  void ReleaseBusyIfEnded();
  void SetBusy(bool busy);

  ApplicationContext& context_;
  Listener& listener_;
  std::shared_ptr<BackupRestoreOwnerLink> link_;

  juce::Label title_{"title", "Backup / Restore"};
  juce::Label device_{"ConnectedHost", "Device: "};
  juce::Label version_{"Version", "Current Version: "};
  juce::Label date_{"date", "Creation Date: "};
  juce::Label notes_label_{"Notes", "Notes To Save With Backup"};
  juce::Label warning_{"Warning",
                       "WARNING: This will erase all data of the types selected above, to be replaced by the backup."};
  juce::TextEditor notes_{"Notes"};
  ProgressBarComponent progress_;
  std::array<std::unique_ptr<juce::ToggleButton>, kNumBackupItems> toggles_;
  AsyncLabel status_{"Message", ""};
  juce::TextButton start_{"Start"};
  juce::TextButton cancel_{"Cancel"};

  int mode_ = kBackupMode;
  juce::String path_;
  HeaderReader header_reader_ = ReadBackupFileHeader;
  // Counts the Prepare calls and closings: a header that comes back after
  // another began is dropped.
  int prepare_generation_ = 0;
  std::atomic<State> current_{State::kIdle};
  std::atomic<State> requested_{State::kIdle};
  // Set with each request, taken by the update that makes it current.
  std::atomic<bool> state_requested_{false};
  bool open_ = false;
  // A restore's report of an item it cut, until the next update shows it.
  struct RestoreCut {
    juce::String title;
    juce::String message;
    std::string path;
    int item = 0;
  };
  std::mutex cut_mutex_;
  std::optional<RestoreCut> cut_;
  // The panel went with the connection while a worker ran: the busy flag
  // is cleared when it has ended.
  bool release_busy_when_ended_ = false;

  std::shared_ptr<BackupThread> backup_thread_;
  std::shared_ptr<RestoreThread> restore_thread_;
  // Declared last: they go first, handing a running worker to the reaper.
  JobQueue backup_queue_;
  JobQueue restore_queue_;
};

}  // namespace Vornalith
}  // namespace Oskavel
