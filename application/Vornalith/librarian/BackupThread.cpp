/*
 * Copies the contents of an instrument into one backup container file, as a job on a worker
 * thread. Start stores the inputs and queues the job; run sets up the guards, turns exceptions
 * into failures and hands over to Backup, which gathers row ids, builds the header and then
 * streams the records. The header's counts are fixed before the first record is written, so
 * exactly the gathered rows must follow, in the same order. Results travel through the cancel and
 * failed flags of the base class, from which the finish guard picks the final state.
 */
#include "librarian/BackupThread.h"

#include <array>
#include <exception>

#include "Oskavel/Client/Client.h"
#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/LibrarianContainer.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "librarian/ExportItems.h"
#include "librarian/LibrarianFileTypes.h"

namespace Oskavel {
namespace Vornalith {

namespace {

// For paths and exception texts, which may hold more than the ASCII that juce::String expects of a
// plain char pointer.
juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

}  // namespace

void BackupThread::Start(JobQueue& queue, BackupRestoreServices services, Inputs inputs) {
  // Stored before the base queues the job, since the worker may begin at once. The worker reads
  // inputs_ without a lock, so a new Start has to wait until the last run has ended.
  inputs_ = std::move(inputs);
  BackupRestoreThreadBase::Start(queue, std::move(services));
}

void BackupThread::run() {
  // Declared first so that it is destroyed last: the pop-up is emptied and the library released
  // before the final state is asked for, on early returns too.
  BackupRestoreFinishGuard finish(*this);
  // Let go before the final state is asked for.
  std::shared_ptr<RemoteSoundLibrary> library = services().library.lock();
  // The guard keeps a bare pointer, while the services hold the panel for the length of the run.
  // With a null panel the guard does nothing.
  DevicePopupGuard popup(services().panel.get());
  popup.Show("Backing up");
  SetProgress(0.0);
  // An exception that left run would pass the finish guard with the failed flag unset, and the run
  // would be reported as succeeded. The handlers set the flag first.
  try {
    if (library == nullptr) {
      // The session ended before the run began.
      Fail(juce::String("Unable to retrieve info for ") + BackupItemName(0));
      return;
    }
    Backup(*library);
  } catch (const std::exception& e) {
    Fail("Backup error: " + Utf8(e.what()));
  } catch (...) {
    Fail("Backup error: unknown");
  }
}

// Returns nothing: a return with neither the canceled nor the failed flag set counts as success,
// so a path that gives up has to call Fail first.
void BackupThread::Backup(RemoteSoundLibrary& library) {
  Client* client = services().client;
  if (client == nullptr) {
    Fail(juce::String("Unable to retrieve info for ") + BackupItemName(0));
    return;
  }

  // 1. Every item's row ids, counted before the file is made. An item the
  //    instrument holds none of is written as 0 records; only a question
  //    that got no answer fails.
  std::array<SoundLibraryBase::RowIdSet, kNumDatabaseBackupItems> row_ids;
  std::int64_t total = 0;
  for (int item = 0; item < kNumDatabaseBackupItems && !IsCanceled(); ++item) {
    if (!CollectRowIdsForBackupItem(*client, item, &row_ids[static_cast<std::size_t>(item)])) {
      Fail(juce::String("Unable to retrieve info for ") + BackupItemName(item));
      return;
    }
    total += row_ids[static_cast<std::size_t>(item)].Count();
  }
  // A cancel leaves the sets of the remaining items empty, which must not be taken for items
  // without entries.
  if (IsCanceled()) return;

  // 2. The global settings' objects.
  const ObjectRef system_preferences = client->GetObjectByPath(Vornal8::kSystemPreferencesPath);
  const ObjectRef product = client->GetObjectByPath(Vornal8::kProductObjectPath);
  if (!system_preferences || !product) {
    Fail("Unable to retrieve system info");
    return;
  }
  // Three single records follow the database rows: system preferences, product and calibration
  // data. With 250 rows the total is 253.
  total += 3;
  if (IsCanceled()) return;

  // 3. The header: the eleven entries with their counts.
  UldaProtocolMessage::FileInfo info = InitContainerFileInfo();
  for (int item = 0; item < kNumDatabaseBackupItems; ++item) {
    const std::int64_t count = row_ids[static_cast<std::size_t>(item)].Count();
    // The header takes an int, so a larger count would be changed by the cast below.
    if (count > INT32_MAX) {
      Fail(juce::String("Unable to retrieve info for ") + BackupItemName(item));
      return;
    }
    AddPayloadInfo(info, BackupPayloadName(item + 1), 0, static_cast<int>(count));
  }
  // Item 6 took entry 7, so this starts at 8. Each of these entries holds a single record.
  for (int entry = kBackupDatabaseItems + 1; entry <= kBackupPayloads; ++entry) {
    AddPayloadInfo(info, BackupPayloadName(entry), 0, 1);
  }
  ContainerInfoSource source;
  source.product_version = ReadProductVersion(*client);
  source.creation_unix_time = UnixTimeNow();
  const UldaProtocolMessage::ExtendedFileInfo extended =
      MakeExtendedFileInfo(ContainerKinds::kBackup, source, inputs_.notes);

  // 4. The records, written beside the target; the target is replaced only
  //    when all of them are written and the file is closed.
  const double total_records = static_cast<double>(total);
  std::int64_t done = 0;
  // Tells a failed write from the other reasons for which the callback returns false, a cancel or
  // a failed read. The writer's result is the same for all of them.
  bool write_failed = false;
  const ContainerWriteResult written =
      WriteContainerFile(inputs_.path, info, extended, [&](CodedStreamOutput& stream) -> bool {
        // A failed write ends the backup at once, not after the last record.
        auto wrote = [&]() {
          if (!stream.HadError()) return true;
          write_failed = true;
          return false;
        };
        std::vector<std::int64_t> ids;
        std::vector<std::string> buffers;
        for (int item = 0; item < kNumDatabaseBackupItems; ++item) {
          if (IsCanceled()) return false;
          const juce::String name = BackupItemName(item);
          SetMessageText("Backing Up " + name);
          const SoundLibraryBase::RowIdSet& item_ids = row_ids[static_cast<std::size_t>(item)];
          const std::size_t count = static_cast<std::size_t>(item_ids.Count());
          // 80 rows go in one call; 250 rows give chunks of 2, so 125 calls. With 0 rows the chunk
          // is 0, but no id is ever collected and flush returns at once.
          const std::size_t chunk = BackupChunkSize(count);
          ids.clear();
          ids.reserve(std::min<std::size_t>(chunk, count));
          bool ok = true;
          // Ascending row ids, a chunk at a time.
          auto flush = [&]() {
            // The flush after the loop also comes here when the last chunk was full or an earlier
            // one failed; neither may export again.
            if (ids.empty() || !ok) return;
            if (IsCanceled()) {
              ok = false;
              return;
            }
            // One buffer too few would shift every later record against the counts in the header,
            // so the sizes are compared before anything of the chunk is written.
            if (!library.ExportToBuffers(ids, &buffers) || buffers.size() != ids.size()) {
              Fail("Error retrieving " + name);
              ok = false;
              return;
            }
            for (const std::string& buffer : buffers) stream.WriteBytes(buffer);
            if (!wrote()) {
              ok = false;
              return;
            }
            done += static_cast<std::int64_t>(ids.size());
            SetProgress(static_cast<double>(done) / total_records);
            ids.clear();
          };
          // The ranges are half-open: 3 to 6 gives 3, 4 and 5. After a failure the remaining
          // ranges are still visited, but ok ends their loops before the first id.
          item_ids.ForEachRange([&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t id = begin; id < end && ok; ++id) {
              ids.push_back(id);
              if (ids.size() == chunk) flush();
            }
          });
          // Writes the rest: 305 rows in chunks of 3 leave 2 ids after 101 full calls.
          flush();
          if (!ok) return false;
          Pause();
        }

        if (IsCanceled()) return false;
        SetMessageText(juce::String("Backing Up ") + BackupItemName(kBackupGlobalSettings));
        // Each buffer is checked: a missing one would leave the file's
        // records out of step with its header.
        for (const ObjectRef& object : {system_preferences, product}) {
          std::string buffer;
          if (!object->WriteToBuffer(&buffer)) {
            Fail(juce::String("Error retrieving ") + BackupItemName(kBackupGlobalSettings));
            return false;
          }
          stream.WriteBytes(buffer);
          if (!wrote()) return false;
          SetProgress(static_cast<double>(++done) / total_records);
        }
        Pause();

        SetMessageText(juce::String("Backing Up ") + BackupItemName(kBackupCalibrationData));
        std::string calibration;
        RemoteFileSystem* files = client->file_system();
        if (files == nullptr || !files->GetCalibrationData(&calibration)) {
          Fail(juce::String("Error retrieving ") + BackupItemName(kBackupCalibrationData));
          return false;
        }
        stream.WriteBytes(calibration);
        if (!wrote()) return false;
        // The last record brings done up to total, so the progress ends at exactly 1.
        SetProgress(static_cast<double>(++done) / total_records);
        Pause();
        return true;
      });

  switch (written) {
    case ContainerWriteResult::kWritten:
      // Neither flag was set by this method, so the finish guard asks for kSucceeded unless a
      // cancel came in.
      return;
    case ContainerWriteResult::kNotCreated:
      Fail("Failed to create backup file at\n'" + Utf8(inputs_.path) + "'");
      return;
    case ContainerWriteResult::kSourceFailed:
      // Canceled, or failed and told already; a write that failed is told here.
      if (!write_failed) return;
      // A write that failed inside the callback gets the same message as one the writer reports
      // itself.
      [[fallthrough]];
    case ContainerWriteResult::kWriteFailed:
      Fail("Failed to write backup file at\n'" + Utf8(inputs_.path) + "'");
      return;
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
