#pragma once
// The restore of the ticked items of a backup file: for each ticked kind of
// database entry every entry of its types is deleted on the instrument and
// the backed-up records are imported in chunks; the global settings go back
// into "|System Preferences" and "|vornalith", the calibration data to the
// instrument's file system.
//
// Before anything on the instrument changes the whole file is walked: the
// header, each item's records as counted, each ticked record's own header,
// the settings and calibration records and nothing after them. A damaged or
// cut file is refused with the instrument untouched, and so is a restore of
// the set lists from a backup that holds none (the instrument keeps one).
//
// A run that stops between an item's delete and the last of its records
// (a refused or short import, a lost connection, an exception) says so
// exactly: which item, how many of its entries the instrument confirmed,
// that the others are gone from it and still in the file, and it offers to
// restore that item again.
#include <array>
#include <cstdint>
#include <string>

#include "librarian/BackupRestoreThreadBase.h"

namespace Oskavel {
namespace Vornalith {

// What the box of a cut restore says of the item: "<item>: the device
// confirmed <confirmed> of the <count> entries. The other ... were deleted
// from the device and are still in the backup file '<file>'."
juce::String RestoreCutText(const juce::String& item, std::int64_t confirmed, std::int64_t count,
                            const juce::String& file_name);

class RestoreThread : public BackupRestoreThreadBase {
 public:
  explicit RestoreThread(std::shared_ptr<BackupRestoreOwner> owner)
      : BackupRestoreThreadBase("Restore", std::move(owner)) {}

  // What a run works with, copied on the message thread before it starts:
  // the toggles cannot change under it.
  struct Inputs {
    std::string path;
    std::array<bool, kNumBackupItems> ticked{};
  };
  void Start(JobQueue& queue, BackupRestoreServices services, Inputs inputs);

  void run() override;

 private:
  void Restore(RemoteSoundLibrary& library);
  // Opens the file and walks the whole of it before anything is changed;
  // false (told) when the file is refused or the run canceled, else the
  // reader stands at the first record of the file it checked.
  bool CheckFile(ContainerReader& reader, const juce::String& read_error);

  // Fails the run; inside an item whose entries were deleted, with the
  // box that tells what is left of it.
  void FailRestore(const juce::String& message);

  Inputs inputs_;
  // The item whose entries were deleted and are not all back yet (-1 for
  // none), its count and how many of them the instrument confirmed.
  int cut_item_ = -1;
  std::int64_t cut_count_ = 0;
  std::int64_t cut_confirmed_ = 0;
};

}  // namespace Vornalith
}  // namespace Oskavel
