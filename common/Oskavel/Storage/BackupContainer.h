#pragma once
// The backup file: a librarian container of the kind "Backup" whose ten
// payloads after "ExtendedFileInfo" are the seven kinds of database entry
// (their records the instrument's exports of single rows), then the
// buffers of the two global-settings objects and the calibration data, one
// record each, and nothing after them.
//
// A restore changes the instrument only after the whole file has been
// walked here: the header, every record framed as counted, the own header
// of every record it will import and that its type belongs to its entry,
// and the end of the file where the counts say it is.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Oskavel/Storage/LibrarianContainer.h"

namespace Oskavel {

// Payload entries 1 to 7: the database items; 8 to 10: one record each.
inline constexpr int kBackupDatabaseItems = 7;
inline constexpr int kBackupPayloads = 10;
// The name of payload entry 1 to 10 ("Performances" ... "Set Lists",
// "SystemPreferences", "Product", "Calibration"); empty for any other.
const char* BackupPayloadName(int entry);

// Whether an exported item whose payload 0 is of `type` belongs to
// database entry 1 to 7: "Performance", "Program", "WaveSequencer", the
// three kinds of lane, "Scale", "SoundList"; the effect presets take any
// other type (their storage type name is the instrument's own).
bool BackupRecordTypeBelongs(int entry, const std::string& type);

// Which of the seven database items' records are to be imported (their
// headers are checked); the others are only skipped.
using BackupImportedItems = std::array<bool, kBackupDatabaseItems>;

struct BackupFileProblem {
  enum Kind {
    kNone,
    // Not a backup this program reads: the container, the payload names or
    // counts, or records after those counted.
    kNotABackup,
    // A record of this entry (1 to 10) is cut short or, for an imported
    // item, does not read as an exported item of the entry's kind.
    kDamagedRecord,
    // The set lists are to be imported and the file holds none.
    kNoSetLists,
    // The walk was told to stop.
    kCancelled,
  };
  Kind kind = kNone;
  int entry = 0;
};

// Opens the backup for reading: the container's validating read (kind
// "Backup", ten payloads, this product), then the payload names in their
// order and a count of 1 for the last three. The reader then stands at the
// first record.
bool OpenBackupFile(ContainerReader& reader, const std::string& path, const std::string& product_name);

// The walk of the whole file. `cancelled` (may be empty) is asked now and
// then; true when it is set ends the walk as kCancelled.
bool CheckBackupFile(const std::string& path, const std::string& product_name, const BackupImportedItems& imported,
                     const std::function<bool()>& cancelled, BackupFileProblem* problem);
// The same walk through a reader that OpenBackupFile opened; on success the
// reader stands at the first record of the same file again, for the read
// that follows the check.
bool CheckBackupFile(ContainerReader& reader, const BackupImportedItems& imported,
                     const std::function<bool()>& cancelled, BackupFileProblem* problem);

}  // namespace Oskavel
