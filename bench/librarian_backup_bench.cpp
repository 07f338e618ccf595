// Backup and restore of a large library: runs `vornalith-emulator
// --generate 100000` as a child process, connects a client and measures, in
// interleaved runs:
//   - the backup of the whole instrument into a file (BackupThread without
//     its pauses: the counting views, the chunked exports, the settings and
//     calibration data, the file written beside its place and renamed) beside
//     the raw calls of the same chunks (GetIdsMatchingDataTypes and
//     ExportToBuffers per item, the two settings buffers, the calibration
//     data) (target: at most 1.2 times);
//   - the restore of that file (RestoreThread without its pauses, every item
//     but the calibration data: the walk of the file, per item the delete and
//     the chunked imports, the settings) beside the raw calls of the same
//     chunks (DeleteAllSoundsForTypes and ImportFromBuffers per item with the
//     records held in memory, the two settings buffers) (target: at most 1.2
//     times);
//   - each of them once more with the pauses, as the user waits for them;
//   - the growth of this process's peak resident memory over each (target:
//     under 64 MiB, the file being streamed).
// The last line sums it up as medians and ranges of the ratios.
//
// Usage: librarian_backup_bench [--emulator PATH] [--rows N] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "bench_client.h"
#include "bench_timing.h"
#include "common/src/JobQueue.h"
#include "librarian/BackupThread.h"
#include "librarian/RestoreThread.h"
#include "support/emulator_process.h"

namespace {

using benchsupport::Clock;
using benchsupport::Ratio;
using benchsupport::PortOf;
using benchsupport::ResetPeak;
using benchsupport::StatusKiB;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;

// The panel as the workers see it, reduced to waiting for the end.
class Owner : public v::BackupRestoreOwner {
 public:
  void SetProgress(double) override {}
  void SetMessageText(const juce::String&) override {}
  void RequestState(v::BackupRestoreState state, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }
  v::BackupRestoreState GetCurrentState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  void ShowFailure(const juce::String& title, const juce::String& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = (title + ": " + message).toStdString();
  }
  // The final state; throws unless it is Succeeded.
  void WaitSucceeded() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ != v::BackupRestoreState::kIdle; });
    if (state_ != v::BackupRestoreState::kSucceeded) throw std::runtime_error("run failed: " + failure_);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  v::BackupRestoreState state_ = v::BackupRestoreState::kIdle;
  std::string failure_;
};

std::string Range(const std::vector<double>& values) {
  char text[120];
  std::snprintf(text, sizeof text, "median %.0f ms (%.0f-%.0f)", Median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const int samples = benchsupport::SampleCount(argc, argv, 5);
  juce::MessageManager::getInstance();
  const auto base = std::filesystem::temp_directory_path() / ("vornalith-backup-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  int status = 0;
  try {
    std::cout << "starting the emulator (" << rows << " generated rows)..." << std::endl;
    testsupport::EmulatorProcess process(executable, (base / "instrument").string(), {"--generate", std::to_string(rows)});
    auto client = std::make_unique<benchsupport::BenchClient>();
    if (client->Connect("Backup Bench", "127.0.0.1", PortOf(process.endpoint()), "") != Oskavel::Client::kConnected) {
      throw std::runtime_error("cannot connect to " + process.endpoint());
    }
    client->set_short_deadline(30000);
    client->set_long_deadline(120000);
    auto library = client->sound_library();
    v::JobQueue reaper("Reaper");
    v::JobQueue queue("Backup", &reaper);
    const std::string file = (base / "bench.vnbackup").string();

    auto services = [&](int pause_ms) {
      v::BackupRestoreServices s;
      s.library = library;
      s.client = client.get();
      s.pause_ms = pause_ms;
      return s;
    };
    double backup_growth = 0;
    double restore_growth = 0;
    auto our_backup = [&](int pause_ms) {
      auto owner = std::make_shared<Owner>();
      auto thread = std::make_shared<v::BackupThread>(owner);
      ResetPeak();
      const long before = StatusKiB("VmRSS");
      const auto start = Clock::now();
      thread->Start(queue, services(pause_ms), {file, "bench"});
      owner->WaitSucceeded();
      const double took = MillisecondsSince(start);
      backup_growth = std::max(backup_growth, static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0);
      return took;
    };
    std::array<bool, v::kNumBackupItems> ticked{};
    ticked.fill(true);
    ticked[v::kBackupCalibrationData] = false;
    auto our_restore = [&](int pause_ms) {
      auto owner = std::make_shared<Owner>();
      auto thread = std::make_shared<v::RestoreThread>(owner);
      ResetPeak();
      const long before = StatusKiB("VmRSS");
      const auto start = Clock::now();
      thread->Start(queue, services(pause_ms), {file, ticked});
      owner->WaitSucceeded();
      const double took = MillisecondsSince(start);
      restore_growth = std::max(restore_growth, static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0);
      return took;
    };

    // The raw calls of a backup: the same items, chunks and objects.
    Oskavel::ObjectRef system_preferences = client->GetObjectByPath(Oskavel::Vornal8::kSystemPreferencesPath);
    Oskavel::ObjectRef product = client->GetObjectByPath(Oskavel::Vornal8::kProductObjectPath);
    if (!system_preferences || !product) throw std::runtime_error("no settings objects");
    auto raw_backup = [&] {
      const auto start = Clock::now();
      std::vector<std::string> buffers;
      std::size_t bytes = 0;
      for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
        Oskavel::SoundLibraryBase::RowIdSet set;
        if (!library->GetIdsMatchingDataTypes(v::DataTypesForBackupItem(item), &set)) throw std::runtime_error("ids");
        std::vector<std::int64_t> ids;
        set.ForEachRange([&](std::int64_t b, std::int64_t e) {
          for (auto id = b; id < e; ++id) ids.push_back(id);
        });
        const std::size_t chunk = v::BackupChunkSize(ids.size());
        for (std::size_t at = 0; at < ids.size(); at += chunk) {
          const std::vector<std::int64_t> part(ids.begin() + static_cast<long>(at),
                                               ids.begin() + static_cast<long>(std::min(ids.size(), at + chunk)));
          if (!library->ExportToBuffers(part, &buffers)) throw std::runtime_error("raw export");
          for (const auto& b : buffers) bytes += b.size();
        }
      }
      std::string settings;
      if (!system_preferences->WriteToBuffer(&settings) || !product->WriteToBuffer(&settings)) {
        throw std::runtime_error("raw settings");
      }
      if (!client->file_system()->GetCalibrationData(&settings)) throw std::runtime_error("raw calibration");
      if (bytes == 0) std::printf("(no data)\n");
      return MillisecondsSince(start);
    };

    // Where the time of the parts that are not raw calls goes: the counting
    // of each item by a view of its own, and the walk of the file before a
    // restore.
    auto count_by_views = [&] {
      const auto start = Clock::now();
      for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
        Oskavel::SoundLibraryBase::RowIdSet set;
        if (!v::CollectRowIdsForBackupItem(*client, item, &set)) throw std::runtime_error("view ids");
      }
      return MillisecondsSince(start);
    };
    auto count_by_ids = [&] {
      const auto start = Clock::now();
      for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
        Oskavel::SoundLibraryBase::RowIdSet set;
        if (!library->GetIdsMatchingDataTypes(v::DataTypesForBackupItem(item), &set)) throw std::runtime_error("ids");
      }
      return MillisecondsSince(start);
    };
    std::vector<double> by_views;
    std::vector<double> by_ids;
    for (int s = 0; s < samples; ++s) {
      by_views.push_back(count_by_views());
      by_ids.push_back(count_by_ids());
    }
    std::printf("counting the items: by views %s, by ids %s\n", Range(by_views).c_str(), Range(by_ids).c_str());

    // 1. Backup, interleaved with the raw calls.
    Ratio backing_up;
    for (int s = 0; s < samples; ++s) {
      if (s % 2 == 0) {
        const double ours = our_backup(0);
        backing_up.Add(ours, raw_backup());
      } else {
        const double raw = raw_backup();
        backing_up.Add(our_backup(0), raw);
      }
    }
    std::printf("backup of %lld rows to %.1f MiB: %s; peak growth %.1f MiB\n", static_cast<long long>(rows),
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), backing_up.Text().c_str(),
                backup_growth);

    // The file's records in the chunks the restore sends, for the raw calls.
    std::vector<std::vector<std::vector<std::string>>> chunks(v::kNumDatabaseBackupItems);
    std::string settings_buffers[2];
    {
      Oskavel::ContainerReader reader;
      if (!Oskavel::OpenBackupFile(reader, file, Oskavel::Vornal8::kProductName)) throw std::runtime_error("reread");
      for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
        const std::int64_t count = reader.ItemCount(item + 1);
        const std::size_t chunk = v::RestoreChunkSize(static_cast<std::size_t>(count));
        std::string record;
        for (std::int64_t k = 0; k < count; ++k) {
          if (!reader.ReadRecord(&record)) throw std::runtime_error("reread record");
          auto& parts = chunks[static_cast<std::size_t>(item)];
          if (parts.empty() || parts.back().size() >= chunk) parts.emplace_back();
          parts.back().push_back(std::move(record));
        }
      }
      if (!reader.ReadRecord(&settings_buffers[0]) || !reader.ReadRecord(&settings_buffers[1])) {
        throw std::runtime_error("reread settings");
      }
    }
    std::vector<double> walks;
    for (int s = 0; s < samples; ++s) {
      const auto start = Clock::now();
      Oskavel::BackupImportedItems all{};
      all.fill(true);
      Oskavel::BackupFileProblem problem;
      if (!Oskavel::CheckBackupFile(file, Oskavel::Vornal8::kProductName, all, nullptr, &problem)) {
        throw std::runtime_error("walk");
      }
      walks.push_back(MillisecondsSince(start));
    }
    std::printf("the walk of the file before a restore: %s\n", Range(walks).c_str());
    auto raw_restore = [&] {
      const auto start = Clock::now();
      for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
        if (!library->DeleteAllSoundsForTypes(v::DataTypesForBackupItem(item))) throw std::runtime_error("raw delete");
        for (const auto& part : chunks[static_cast<std::size_t>(item)]) {
          Oskavel::SoundLibraryBase::ImportResult result;
          if (!library->ImportFromBuffers(part, {}, &result)) throw std::runtime_error("raw import");
        }
      }
      if (!system_preferences->ReadFromBuffer(settings_buffers[0]) || !product->ReadFromBuffer(settings_buffers[1])) {
        throw std::runtime_error("raw settings");
      }
      return MillisecondsSince(start);
    };

    // 2. Restore, interleaved with the raw calls; each leaves the library as
    // the file has it.
    Ratio restoring;
    for (int s = 0; s < samples; ++s) {
      if (s % 2 == 0) {
        const double ours = our_restore(0);
        restoring.Add(ours, raw_restore());
      } else {
        const double raw = raw_restore();
        restoring.Add(our_restore(0), raw);
      }
    }
    std::printf("restore of every item but the calibration data: %s; peak growth %.1f MiB\n",
                restoring.Text().c_str(), restore_growth);
    chunks.clear();

    // 3. As the user waits for them: with the pauses after each step.
    std::vector<double> backups_paused;
    std::vector<double> restores_paused;
    for (int s = 0; s < std::max(1, samples / 2); ++s) {
      backups_paused.push_back(our_backup(150));
      restores_paused.push_back(our_restore(150));
    }
    std::printf("with the pauses: backup %s, restore %s\n", Range(backups_paused).c_str(),
                Range(restores_paused).c_str());

    const bool met = Median(backing_up.ratios) <= 1.2 && Median(restoring.ratios) <= 1.2 && backup_growth < 64 &&
                     restore_growth < 64;
    std::printf("SUMMARY backup x%.2f (%.2f-%.2f), restore x%.2f (%.2f-%.2f) of the raw calls (target <= 1.2); "
                "with pauses %.0f / %.0f ms; peak growth %.1f / %.1f MiB (target < 64): %s\n",
                Median(backing_up.ratios), *std::min_element(backing_up.ratios.begin(), backing_up.ratios.end()),
                *std::max_element(backing_up.ratios.begin(), backing_up.ratios.end()), Median(restoring.ratios),
                *std::min_element(restoring.ratios.begin(), restoring.ratios.end()),
                *std::max_element(restoring.ratios.begin(), restoring.ratios.end()), Median(backups_paused),
                Median(restores_paused), backup_growth, restore_growth, met ? "met" : "NOT met");
    std::fflush(stdout);
    // The objects and the library go before the client.
    system_preferences = Oskavel::ObjectRef();
    product = Oskavel::ObjectRef();
    library.reset();
    queue.CancelAll();
    reaper.WaitIdle(10000);
    client.reset();
  } catch (const std::exception& e) {
    std::cerr << "librarian_backup_bench: " << e.what() << std::endl;
    status = 1;
  }
  std::filesystem::remove_all(base);
  Oskavel::DeletedAtShutdown::DeleteAll();
  return status;
}
