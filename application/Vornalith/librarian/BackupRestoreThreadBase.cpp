#include "librarian/BackupRestoreThreadBase.h"

#include <chrono>
#include <thread>

#include "Oskavel/Client/Client.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"

namespace Oskavel {
namespace Vornalith {

namespace sdb = UldaProtocolMessage::SoundDatabase;

const char* BackupItemName(int item) {
  // The database items are named as their payloads.
  if (item >= 0 && item < kNumDatabaseBackupItems) return BackupPayloadName(item + 1);
  if (item == kBackupGlobalSettings) return "Global Settings";
  if (item == kBackupCalibrationData) return "Calibration Data";
  return "";
}

SoundLibraryBase::DataTypeList DataTypesForBackupItem(int item) {
  switch (item) {
    case kBackupPerformances: return {sdb::DATA_TYPE_PERFORMANCE};
    case kBackupPrograms: return {sdb::DATA_TYPE_PROGRAM};
    case kBackupWaveSequences: return {sdb::DATA_TYPE_WAVE_SEQUENCER};
    case kBackupWaveSequenceLanes:
      return {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE,
              sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE};
    case kBackupEffects: return {sdb::DATA_TYPE_EFFECT};
    case kBackupScales: return {sdb::DATA_TYPE_SCALE};
    case kBackupSetLists: return {sdb::DATA_TYPE_SOUND_LIST};
    default: return {};
  }
}

bool CollectRowIdsForBackupItem(Client& client, int item, SoundLibraryBase::RowIdSet* row_ids) {
  const SoundLibraryBase::DataTypeList types = DataTypesForBackupItem(item);
  if (types.empty()) return false;
  SoundDatabaseViewBase::SearchCondition search;
  for (const auto type : types) search.add_data_type(type);
  // A view of these types alone, deleted again when it goes out of scope.
  RemoteSoundDatabaseView view(&client, ObjectRef(), {}, SoundDatabaseViewBase::SortCondition(), search);
  if (view.view_id() == 0) return false;
  SoundLibraryBase::RowIdSet found;
  if (!view.GetAllRowIDs(&found)) return false;
  *row_ids = std::move(found);
  return true;
}

// Never 0 for a count above 0: every call carries at least one item.
std::size_t BackupChunkSize(std::size_t count) { return count <= 100 ? count : count / 100; }
std::size_t RestoreChunkSize(std::size_t count) { return count <= 50 ? count : count / 50; }

// ---------------------------------------------------------------------------

void BackupRestoreOwnerLink::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = nullptr;
}

void BackupRestoreOwnerLink::SetProgress(double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->SetProgress(value);
}

void BackupRestoreOwnerLink::SetMessageText(const juce::String& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->SetMessageText(text);
}

void BackupRestoreOwnerLink::RequestState(BackupRestoreState state, bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->RequestState(state, force);
}

BackupRestoreState BackupRestoreOwnerLink::GetCurrentState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ != nullptr ? owner_->GetCurrentState() : BackupRestoreState::kIdle;
}

void BackupRestoreOwnerLink::ShowFailure(const juce::String& title, const juce::String& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->ShowFailure(title, message);
}

void BackupRestoreOwnerLink::RunEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->RunEnded();
}

void BackupRestoreOwnerLink::ShowRestoreCut(const juce::String& title, const juce::String& message,
                                            const std::string& path, int item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != nullptr) owner_->ShowRestoreCut(title, message, path, item);
}

// ---------------------------------------------------------------------------

BackupRestoreThreadBase::BackupRestoreThreadBase(std::string name, std::shared_ptr<BackupRestoreOwner> owner)
    : name_(std::move(name)), owner_(std::move(owner)) {}

BackupRestoreThreadBase::~BackupRestoreThreadBase() = default;

bool BackupRestoreThreadBase::IsCanceled() const {
  if (canceled_) return true;
  std::lock_guard<std::mutex> lock(job_mutex_);
  return job_cancelled_ != nullptr && job_cancelled_->load();
}

void BackupRestoreThreadBase::Start(JobQueue& queue, BackupRestoreServices services) {
  // Set here, on the caller's thread: the panel sees a run as running from
  // the moment it asked for it until the run has reported its end.
  canceled_ = false;
  failed_ = false;
  quiet_ = false;
  running_ = true;
  services_ = std::move(services);
  std::shared_ptr<BackupRestoreThreadBase> self = shared_from_this();
  std::lock_guard<std::mutex> lock(job_mutex_);
  // The job's own flag: set when its queue goes (the panel went), and
  // looked at with the cancel flag.
  job_cancelled_ = queue.Submit(name_, [self](JobContext&) { self->RunJob(); });
  // A queue that is closing takes nothing: there is no run to wait for.
  if (job_cancelled_->load()) running_ = false;
}

void BackupRestoreThreadBase::RunJob() {
  try {
    run();
  } catch (...) {
    // run() catches what it can name; nothing may escape the worker.
  }
}

void BackupRestoreThreadBase::Fail(const juce::String& message) {
  failed_ = true;
  // A request that failed because the connection went is no news: the
  // program tells of the lost connection itself, and the panel goes with it.
  if (!quiet_ && !ConnectionLost()) owner_->ShowFailure(juce::String(name_) + " Failed", message);
  MarkFailed();
}

void BackupRestoreThreadBase::MarkFailed() {
  failed_ = true;
  if (owner_->GetCurrentState() != BackupRestoreState::kFailed) owner_->RequestState(BackupRestoreState::kFailed, false);
}

bool BackupRestoreThreadBase::ConnectionLost() const {
  return services_.client != nullptr && !services_.client->IsConnected();
}

void BackupRestoreThreadBase::Pause() const {
  if (services_.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(services_.pause_ms));
}

BackupRestoreFinishGuard::~BackupRestoreFinishGuard() {
  const BackupRestoreState final_state = thread_.IsCanceled()  ? BackupRestoreState::kCanceled
                                         : thread_.HasFailed() ? BackupRestoreState::kFailed
                                                               : BackupRestoreState::kSucceeded;
  // The run has let go of the instrument: whoever waits for its end may
  // go on when it hears of the final state.
  thread_.running_ = false;
  if (thread_.owner_->GetCurrentState() != final_state) thread_.owner_->RequestState(final_state, false);
  thread_.owner_->RunEnded();
}

DevicePopupGuard::~DevicePopupGuard() {
  if (!armed_ || panel_ == nullptr) return;
  panel_->ShowPopupMessage(std::string(), -1);
  panel_->PreventActivity(false);
}

void DevicePopupGuard::Show(const std::string& text) {
  if (panel_ == nullptr) return;
  panel_->ShowPopupMessage(text, -1);
  panel_->PreventActivity(true);
  armed_ = true;
}

}  // namespace Vornalith
}  // namespace Oskavel
