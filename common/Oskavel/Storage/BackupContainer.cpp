#include "Oskavel/Storage/BackupContainer.h"

#include "Oskavel/Storage/SingleItem.h"

namespace Oskavel {

namespace {

// How often the walk asks whether to stop, in records.
constexpr std::int64_t kCancelCheckRecords = 1024;

// The set lists' entry: a restore of them needs at least one.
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

bool CheckBackupFile(const std::string& path, const std::string& product_name, const BackupImportedItems& imported,
                     const std::function<bool()>& cancelled, BackupFileProblem* problem) {
  auto refuse = [problem](BackupFileProblem::Kind kind, int entry) {
    problem->kind = kind;
    problem->entry = entry;
    return false;
  };
  *problem = BackupFileProblem();
  ContainerReader reader;
  if (!OpenBackupFile(reader, path, product_name)) return refuse(BackupFileProblem::kNotABackup, 0);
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
        UldaProtocolMessage::ObjectInfo info;
        std::string type;
        ok = reader.ReadRecord(&bytes) && ReadObjectInfoOfBuffer(bytes, &info, &type);
      } else {
        ok = reader.SkipRecord();
      }
      if (!ok) return refuse(BackupFileProblem::kDamagedRecord, entry);
    }
  }
  // Records past those counted: the header does not describe this file.
  if (reader.Position() != reader.Size()) return refuse(BackupFileProblem::kNotABackup, 0);
  return true;
}

}  // namespace Oskavel
