#include "Oskavel/Storage/BackupContainer.h"

#include <algorithm>
#include <vector>

#include "Oskavel/Storage/SingleItem.h"

namespace Oskavel {

namespace {

// How often the walk asks whether to stop, in records.
constexpr std::int64_t kCancelCheckRecords = 1024;

// The effect presets' entry, and the set lists' (a restore of them needs
// at least one).
constexpr int kEffectsEntry = 5;
constexpr int kSetListsEntry = 7;

}  // namespace

const char* BackupPayloadName(int entry) {
  static const char* const kNames[kBackupPayloads] = {
      "Performances",   "Programs", "Wave Sequence Presets", "Wave Sequence Lane Presets", "Effect Presets",
      "Scales",         "Set Lists", "SystemPreferences",    "Product",                    "Calibration"};
  return entry >= 1 && entry <= kBackupPayloads ? kNames[entry - 1] : "";
}

bool OpenBackupFile(ContainerReader& reader, const std::string& path, const std::string& product_name) {
  if (!reader.Open(path, {ContainerKinds::kBackup}, kBackupPayloads, product_name)) return false;
  for (int entry = 1; entry <= kBackupPayloads; ++entry) {
    const auto& payload = reader.file_info().payload_info(entry);
    if (payload.type() != BackupPayloadName(entry)) return false;
    if (entry > kBackupDatabaseItems && payload.num_items() != 1) return false;
  }
  return true;
}

bool BackupRecordTypeBelongs(int entry, const std::string& type) {
  static const std::vector<std::string> kTypes[kBackupDatabaseItems] = {
      {"Performance"},
      {"Program"},
      {"WaveSequencer"},
      {"RhythmicStepGeneratorMasterControl", "TimingLane", "RhythmicStepGeneratorLane"},
      {},  // effect presets: what no other entry takes
      {"Scale"},
      {"SoundList"},
  };
  if (entry < 1 || entry > kBackupDatabaseItems) return false;
  if (entry == kEffectsEntry) {
    if (type.empty()) return false;
    for (int other = 1; other <= kBackupDatabaseItems; ++other) {
      if (other != kEffectsEntry && BackupRecordTypeBelongs(other, type)) return false;
    }
    return true;
  }
  const auto& types = kTypes[entry - 1];
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool CheckBackupFile(const std::string& path, const std::string& product_name, const BackupImportedItems& imported,
                     const std::function<bool()>& cancelled, BackupFileProblem* problem) {
  *problem = BackupFileProblem();
  ContainerReader reader;
  if (!OpenBackupFile(reader, path, product_name)) {
    problem->kind = BackupFileProblem::kNotABackup;
    return false;
  }
  return CheckBackupFile(reader, imported, cancelled, problem);
}

bool CheckBackupFile(ContainerReader& reader, const BackupImportedItems& imported,
                     const std::function<bool()>& cancelled, BackupFileProblem* problem) {
  auto refuse = [problem](BackupFileProblem::Kind kind, int entry) {
    problem->kind = kind;
    problem->entry = entry;
    return false;
  };
  *problem = BackupFileProblem();
  std::string bytes;
  for (int entry = 1; entry <= kBackupPayloads; ++entry) {
    const bool item = entry <= kBackupDatabaseItems;
    const bool read = item && imported[static_cast<std::size_t>(entry - 1)];
    const std::int64_t count = reader.ItemCount(entry);
    // The instrument keeps a set list: they are never deleted unless
    // another one comes back.
    if (entry == kSetListsEntry && read && count == 0) return refuse(BackupFileProblem::kNoSetLists, entry);
    for (std::int64_t k = 0; k < count; ++k) {
      if (k % kCancelCheckRecords == 0 && cancelled && cancelled()) return refuse(BackupFileProblem::kCancelled, 0);
      bool ok = false;
      if (read) {
        // A record of another kind would be imported after the entry's own
        // kind was deleted, and deleted again with its own kind.
        UldaProtocolMessage::ObjectInfo info;
        std::string type;
        ok = reader.ReadRecord(&bytes) && ReadObjectInfoOfBuffer(bytes, &info, &type) &&
             BackupRecordTypeBelongs(entry, type);
      } else {
        ok = reader.SkipRecord();
      }
      if (!ok) return refuse(BackupFileProblem::kDamagedRecord, entry);
    }
  }
  // Records past those counted: the header does not describe this file.
  if (reader.Position() != reader.Size()) return refuse(BackupFileProblem::kNotABackup, 0);
  if (!reader.Rewind()) return refuse(BackupFileProblem::kNotABackup, 0);
  return true;
}

}  // namespace Oskavel
