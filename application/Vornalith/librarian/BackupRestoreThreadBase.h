#pragma once
// What backup and restore share: the nine items a backup holds (seven kinds
// of database entry, the global settings, the calibration data) with their
// data types, the states of the backup and restore panel, what the panel
// offers its workers, and the base of the two workers with its guards.
//
// A worker runs once per start as a job of a queue of its own ("Backup",
// "Restore"), never on the message thread, and reaches the panel only
// through a BackupRestoreOwner, whose operations are safe from any thread.
// Nothing waits for a worker: the panel's Cancel sets a flag the worker
// looks at between steps; a panel that goes lets its queues hand the
// threads to the reaper, and the run keeps what it uses alive itself.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "Oskavel/SoundLibrary/SoundLibraryBase.h"
#include "Oskavel/Storage/BackupContainer.h"

namespace Oskavel {
class Client;
class RemoteSoundLibrary;
namespace Vornalith {

class InstrumentPanel;
class JobContext;
class JobQueue;

// The items of a backup, in the order of the file and of the panel's toggles.
enum BackupItemType {
  kBackupPerformances = 0,
  kBackupPrograms = 1,
  kBackupWaveSequences = 2,
  kBackupWaveSequenceLanes = 3,
  kBackupEffects = 4,
  kBackupScales = 5,
  kBackupSetLists = 6,
  kBackupGlobalSettings = 7,
  kBackupCalibrationData = 8,
};
inline constexpr int kNumBackupItems = 9;
// Items 0 to 6 are entries of the instrument's database, payload entries
// 1 to 7 of the file.
inline constexpr int kNumDatabaseBackupItems = kBackupDatabaseItems;

// "Performances" ... "Calibration Data": the payload names of the file, the
// toggles' texts and the words of the progress and error texts.
const char* BackupItemName(int item);
// The data types of a database item (0 to 6); empty for any other.
SoundLibraryBase::DataTypeList DataTypesForBackupItem(int item);
// Every row id of a database item's types, through a database view made for
// it and deleted again; false only when the instrument did not answer (an
// empty set is an answer).
bool CollectRowIdsForBackupItem(Client& client, int item, SoundLibraryBase::RowIdSet* row_ids);

// Row ids per export call of a backup: all up to 100, else count / 100.
std::size_t BackupChunkSize(std::size_t count);
// Records per import call of a restore: all up to 50, else count / 50.
std::size_t RestoreChunkSize(std::size_t count);

enum class BackupRestoreState { kIdle = 0, kBackingUp = 1, kRestoring = 2, kCanceled = 3, kFailed = 4, kSucceeded = 5 };

// What the panel offers its workers. Every operation is safe from any
// thread and returns at once: it stores, and the message thread shows later.
class BackupRestoreOwner {
 public:
  virtual ~BackupRestoreOwner() = default;
  virtual void SetProgress(double value) = 0;
  virtual void SetMessageText(const juce::String& text) = 0;
  // Unless the state is the current one and force is false, it becomes the
  // requested state, made current by the panel's next update.
  virtual void RequestState(BackupRestoreState state, bool force) = 0;
  virtual BackupRestoreState GetCurrentState() const = 0;
  // A warning box with this title and text, shown on the message thread.
  virtual void ShowFailure(const juce::String& title, const juce::String& message) = 0;
  // A run has let go of the instrument and asked for its final state (or
  // found it current already).
  virtual void RunEnded() {}
  // A restore stopped inside an item whose entries it had deleted: a
  // warning box with this title and text that offers to restore that item
  // (a BackupItemType) again from the backup file at `path`.
  virtual void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string& path,
                              int item) {}
};

// A BackupRestoreOwner that forwards to another until Detach: a worker
// holds this, so a panel that goes before the worker is never called.
class BackupRestoreOwnerLink : public BackupRestoreOwner {
 public:
  explicit BackupRestoreOwnerLink(BackupRestoreOwner* owner) : owner_(owner) {}
  // No call reaches the owner afterwards; a call in progress ends first
  // (the owner's operations never wait).
  void Detach();

  void SetProgress(double value) override;
  void SetMessageText(const juce::String& text) override;
  void RequestState(BackupRestoreState state, bool force) override;
  BackupRestoreState GetCurrentState() const override;
  void ShowFailure(const juce::String& title, const juce::String& message) override;
  void RunEnded() override;
  void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string& path,
                      int item) override;

 private:
  mutable std::mutex mutex_;
  BackupRestoreOwner* owner_;
};

// What a worker reaches of the instrument.
struct BackupRestoreServices {
  // Taken when a run starts and let go when it ends.
  std::weak_ptr<RemoteSoundLibrary> library;
  // The process-wide client (it outlives every run): objects by path, the
  // file system, the product version.
  Client* client = nullptr;
  // The instrument's pop-up and activity lock; may be null.
  std::shared_ptr<InstrumentPanel> panel;
  // The pause after each item type, the global settings and the
  // calibration data, in milliseconds.
  int pause_ms = 150;
};

class BackupRestoreThreadBase : public std::enable_shared_from_this<BackupRestoreThreadBase> {
 public:
  // `name` ("Backup" or "Restore") is the first word of the failure boxes' titles.
  BackupRestoreThreadBase(std::string name, std::shared_ptr<BackupRestoreOwner> owner);
  virtual ~BackupRestoreThreadBase();
  BackupRestoreThreadBase(const BackupRestoreThreadBase&) = delete;
  BackupRestoreThreadBase& operator=(const BackupRestoreThreadBase&) = delete;

  const std::string& name() const { return name_; }
  // Queues one run on `queue` with these services, the cancel flag cleared;
  // the run keeps this object alive until it ends.
  void Start(JobQueue& queue, BackupRestoreServices services);

  // From any thread; the worker looks at it between steps.
  void Cancel() { canceled_ = true; }
  void ClearCancel() { canceled_ = false; }
  bool IsCanceled() const;
  bool HasFailed() const { return failed_; }
  // From Start until the run has let go of the instrument and asked for its
  // final state.
  bool IsRunning() const { return running_; }
  // The run's failures are told to nobody: the panel went away with the
  // connection, and the user knows why.
  void Quiet() { quiet_ = true; }

  // The work of one run, on the queue's worker.
  virtual void run() = 0;

 protected:
  // A warning box titled name + " Failed" with the message (none once the
  // connection has gone), the failed flag, and the panel's state Failed
  // unless it is that already.
  void Fail(const juce::String& message);
  // The failed flag and the panel's state Failed, with no box: the caller
  // tells the user itself.
  void MarkFailed();
  void SetProgress(double value) { owner_->SetProgress(value); }
  void SetMessageText(const juce::String& text) { owner_->SetMessageText(text); }
  // Whether the connection to the instrument has gone.
  bool ConnectionLost() const;
  // The owner, for what only one kind of worker tells it.
  BackupRestoreOwner& owner() const { return *owner_; }
  // Waits the pause after a step.
  void Pause() const;

  const BackupRestoreServices& services() const { return services_; }

 private:
  friend class BackupRestoreFinishGuard;
  void RunJob();

  const std::string name_;
  std::shared_ptr<BackupRestoreOwner> owner_;
  BackupRestoreServices services_;
  std::atomic<bool> canceled_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> quiet_{false};
  // The job's own cancel, set when its queue goes.
  std::shared_ptr<std::atomic<bool>> job_cancelled_;
  mutable std::mutex job_mutex_;
};

// Asks, when it ends, for the run's final state: Canceled when the cancel
// flag is set, else Failed when the run failed, else Succeeded; nothing
// when that is the current state already. Then tells the owner the run ended.
class BackupRestoreFinishGuard {
 public:
  explicit BackupRestoreFinishGuard(BackupRestoreThreadBase& thread) : thread_(thread) {}
  ~BackupRestoreFinishGuard();
  BackupRestoreFinishGuard(const BackupRestoreFinishGuard&) = delete;
  BackupRestoreFinishGuard& operator=(const BackupRestoreFinishGuard&) = delete;

 private:
  BackupRestoreThreadBase& thread_;
};

// Shows a text in the instrument's pop-up and locks its panel; when it
// ends, the pop-up is emptied and the panel allowed again.
class DevicePopupGuard {
 public:
  explicit DevicePopupGuard(InstrumentPanel* panel) : panel_(panel) {}
  ~DevicePopupGuard();
  DevicePopupGuard(const DevicePopupGuard&) = delete;
  DevicePopupGuard& operator=(const DevicePopupGuard&) = delete;

  void Show(const std::string& text);

 private:
  InstrumentPanel* panel_;
  bool armed_ = false;
};

}  // namespace Vornalith
}  // namespace Oskavel
