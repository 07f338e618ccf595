/*
 * Runs one restore from inputs copied beforehand: run holds the guards and catches exceptions,
 * CheckFile walks the file, and Restore then reads the same open reader in file order. Records
 * come in sequence, so what is not ticked is skipped record by record to reach what follows. The
 * cut_ fields link Restore to FailRestore: they are set once an item's entries are deleted and
 * cleared when all are back, and they decide how a failure is told. Cancelling is looked at
 * between items, not between chunks, so that it does not leave an item half restored.
 */
#include "librarian/RestoreThread.h"

#include <algorithm>
#include <exception>

#include "Oskavel/Client/Client.h"
#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Vornal8/MainLib/VornalithProduct.h"

namespace Oskavel {
namespace Vornalith {

namespace {

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

}  // namespace

void RestoreThread::Start(JobQueue& queue, BackupRestoreServices services, Inputs inputs) {
  // Inputs and cut item are set before the base class gets the queue, so the run cannot begin with
  // those of an earlier one.
  inputs_ = std::move(inputs);
  cut_item_ = -1;
  BackupRestoreThreadBase::Start(queue, std::move(services));
}

void RestoreThread::run() {
  // Declared first and so destroyed last, on every way out: the popup guard and the library
  // reference are gone before it finishes the run.
  BackupRestoreFinishGuard finish(*this);
  // Let go before the final state is asked for.
  std::shared_ptr<RemoteSoundLibrary> library = services().library.lock();
  DevicePopupGuard popup(services().panel.get());
  popup.Show("Restoring");
  try {
    if (library == nullptr) {
      // The session ended before the run began.
      Fail("Restore error: the instrument is not connected");
      return;
    }
    Restore(*library);
  } catch (const std::exception& e) {
    // An exception can come between an item's delete and its last import, so it takes the way that
    // tells of the cut item.
    FailRestore("Restore error: " + Utf8(e.what()));
  } catch (...) {
    FailRestore("Restore error: unknown");
  }
}

juce::String RestoreCutText(const juce::String& item, std::int64_t confirmed, std::int64_t count,
                            const juce::String& file_name) {
  // The caller keeps confirmed within count. With 40 of 100 the text says that the other 60 were
  // deleted, with 99 of 100 that the other one was.
  const std::int64_t others = count - confirmed;
  const juce::String what = others == 1 ? "The other one was deleted from the device and is"
                                        : "The other " + juce::String(others) + " were deleted from the device and are";
  return item + ": the device confirmed " + juce::String(confirmed) + " of the " + juce::String(count) +
         (count == 1 ? " entry. " : " entries. ") + what + " still in the backup file '" + file_name + "'.";
}

void RestoreThread::FailRestore(const juce::String& message) {
  // No item is cut: nothing deleted is waiting to come back, so the plain message is enough.
  if (cut_item_ < 0) {
    Fail(message);
    return;
  }
  // Told also when the connection went: nobody else knows that the item's
  // entries are gone from the instrument.
  const juce::String name = BackupItemName(cut_item_);
  const std::int64_t confirmed = std::min(cut_confirmed_, cut_count_);
  // A lost connection replaces the message, since it is the cause behind whichever step happened
  // to fail.
  const juce::String reason = ConnectionLost() ? juce::String("The connection to the device was lost.") : message;
  const juce::String text =
      reason + "\n\n" + RestoreCutText(name, confirmed, cut_count_, juce::File(Utf8(inputs_.path)).getFileName());
  owner().ShowRestoreCut(juce::String(BackupRestoreThreadBase::name()) + " Failed", text, inputs_.path, cut_item_);
  // Cleared once told, so that a later failure in the same run does not show the box again.
  cut_item_ = -1;
  MarkFailed();
}

bool RestoreThread::CheckFile(ContainerReader& reader, const juce::String& read_error) {
  BackupImportedItems imported{};
  for (int item = 0; item < kNumDatabaseBackupItems; ++item) {
    // Just the database items are passed on; the ticks for settings and calibration have no part
    // in this check.
    imported[static_cast<std::size_t>(item)] = inputs_.ticked[static_cast<std::size_t>(item)];
  }
  BackupFileProblem problem;
  if (!OpenBackupFile(reader, inputs_.path, Vornal8::kProductName)) {
    problem.kind = BackupFileProblem::kNotABackup;
  } else if (CheckBackupFile(reader, imported, [this] { return IsCanceled(); }, &problem)) {
    return true;
  }
  switch (problem.kind) {
    case BackupFileProblem::kCancelled:
      // The user asked for this, so no message is shown.
      break;
    case BackupFileProblem::kNoSetLists:
      Fail(juce::String("Unable to restore ") + BackupItemName(kBackupSetLists) +
           ": the backup holds none, and the instrument must keep at least one");
      break;
    case BackupFileProblem::kDamagedRecord: {
      // Entries 8 and 9 are the global settings, 10 the calibration data.
      const int item = problem.entry <= kNumDatabaseBackupItems ? problem.entry - 1
                       : problem.entry < kBackupPayloads       ? kBackupGlobalSettings
                                                               : kBackupCalibrationData;
      Fail(juce::String("Error parsing ") + BackupItemName(item));
      break;
    }
    default:
      Fail(read_error);
      break;
  }
  return false;
}

void RestoreThread::Restore(RemoteSoundLibrary& library) {
  const juce::String read_error =
      "Failed to read backup file at '" + juce::File(Utf8(inputs_.path)).getFileName() + "'";
  // One open file for the check and the restore: what was checked is what
  // is read, whatever becomes of the path meanwhile.
  ContainerReader reader;
  if (!CheckFile(reader, read_error) || IsCanceled()) return;
  const auto ticked = [this](int item) { return inputs_.ticked[static_cast<std::size_t>(item)]; };

  std::int64_t total = 0;
  for (int item = 0; item < kNumDatabaseBackupItems; ++item) {
    if (ticked(item)) total += reader.ItemCount(item + 1);
  }
  // Two records read and two objects written; the calibration below has one of each. With 120
  // entries and both ticked the total is 126 steps.
  if (ticked(kBackupGlobalSettings)) total += 4;
  if (ticked(kBackupCalibrationData)) total += 2;
  std::int64_t done = 0;
  const auto progress = [&](std::int64_t step) {
    done += step;
    SetProgress(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
  };
  SetProgress(0.0);

  // Kept outside the loops so that the chunks can reuse the strings' storage.
  std::vector<std::string> buffers;
  for (int item = 0; item < kNumDatabaseBackupItems; ++item) {
    if (IsCanceled()) return;
    const juce::String name = BackupItemName(item);
    SetMessageText("Restoring " + name);
    const std::int64_t count = reader.ItemCount(item + 1);
    if (!ticked(item)) {
      for (std::int64_t k = 0; k < count; ++k) {
        if (!reader.SkipRecord()) {
          Fail("Error parsing " + name);
          return;
        }
      }
      continue;
    }
    // The old entries go before the new ones arrive. With a count of 0 the import loop does not
    // run and the item stays empty on the instrument.
    if (!library.DeleteAllSoundsForTypes(DataTypesForBackupItem(item))) {
      Fail("Error deleting " + name + " before restore");
      return;
    }
    // From here until the reset to -1 each failure has to go through FailRestore, or the user
    // would not learn that entries are missing.
    cut_item_ = item;
    cut_count_ = count;
    cut_confirmed_ = 0;
    const std::size_t chunk = RestoreChunkSize(static_cast<std::size_t>(count));
    for (std::int64_t left = count; left > 0;) {
      // A session that ended takes no more: the instrument is told nothing
      // further, and the user is told what is left.
      if (ConnectionLost()) {
        FailRestore("Error restoring " + name);
        return;
      }
      // The last chunk takes the rest: 120 records in chunks of 50 go as 50, 50 and 20.
      const std::size_t n = std::min<std::size_t>(chunk, static_cast<std::size_t>(left));
      buffers.resize(n);
      for (std::string& buffer : buffers) {
        if (!reader.ReadRecord(&buffer)) {
          FailRestore("Error restoring " + name);
          return;
        }
      }
      // The chunk counts only when every record of it arrived.
      SoundLibraryBase::ImportResult result;
      if (!library.ImportFromBuffers(buffers, SoundLibraryBase::ImportOptions(), &result)) {
        FailRestore("Error restoring " + name);
        return;
      }
      // The instrument's own count, bounded by what was sent.
      cut_confirmed_ += std::clamp<std::int64_t>(result.numRecordsImported, 0, static_cast<std::int64_t>(n));
      if (result.numRecordsImported != static_cast<std::int32_t>(n)) {
        FailRestore("Error restoring " + name);
        return;
      }
      left -= static_cast<std::int64_t>(n);
      progress(static_cast<std::int64_t>(n));
    }
    // Every record is back, so a failure after this point is no longer about this item.
    cut_item_ = -1;
    Pause();
  }
  if (IsCanceled()) return;

  Client* client = services().client;
  const juce::String settings = BackupItemName(kBackupGlobalSettings);
  if (ticked(kBackupGlobalSettings)) {
    SetMessageText("Restoring " + settings);
    // Both records are read before either is sent, so a read that fails leaves the instrument's
    // settings as they were.
    std::string buffers_of[2];
    for (std::string& buffer : buffers_of) {
      if (!reader.ReadRecord(&buffer)) {
        Fail("Error restoring " + settings);
        return;
      }
      progress(1);
    }
    const ObjectRef system_preferences =
        client != nullptr ? client->GetObjectByPath(Vornal8::kSystemPreferencesPath) : ObjectRef();
    const ObjectRef product = client != nullptr ? client->GetObjectByPath(Vornal8::kProductObjectPath) : ObjectRef();
    // Both objects must be found before the first is written. A missing client gives empty
    // references and ends here too.
    if (!system_preferences || !product) {
      Fail("Unable to restore " + settings);
      return;
    }
    // The instrument may refuse a buffer: that is a failure, not a success,
    // and the box says which part of the settings did not come back.
    const juce::String file_name = juce::File(Utf8(inputs_.path)).getFileName();
    if (!system_preferences->ReadFromBuffer(buffers_of[0])) {
      Fail("Error restoring " + settings + "\n\nThe device did not take the System Preferences from the backup file '" +
           file_name + "'; the rest of its global settings were not sent.");
      return;
    }
    progress(1);
    if (!product->ReadFromBuffer(buffers_of[1])) {
      Fail("Error restoring " + settings + "\n\nThe device took the System Preferences from the backup file '" +
           file_name + "' but not the rest of its global settings.");
      return;
    }
    progress(1);
    Pause();
  } else {
    // The two settings records lie before the calibration record and must be passed to reach it.
    for (int k = 0; k < 2; ++k) {
      if (!reader.SkipRecord()) {
        Fail("Error parsing " + settings);
        return;
      }
    }
  }

  // Calibration is the last record, so there is nothing to skip when it is not ticked.
  if (IsCanceled() || !ticked(kBackupCalibrationData)) return;
  const juce::String calibration_name = BackupItemName(kBackupCalibrationData);
  SetMessageText("Restoring " + calibration_name);
  std::string calibration;
  if (!reader.ReadRecord(&calibration)) {
    Fail("Error restoring " + calibration_name);
    return;
  }
  progress(1);
  RemoteFileSystem* files = client != nullptr ? client->file_system() : nullptr;
  if (files == nullptr || !files->SetCalibrationData(calibration)) {
    Fail("Error restoring " + calibration_name);
    return;
  }
  progress(1);
  Pause();
}

}  // namespace Vornalith
}  // namespace Oskavel
