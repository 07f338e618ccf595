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
#include <array>
#include <string>

#include "librarian/BackupRestoreThreadBase.h"

namespace Oskavel {
namespace Vornalith {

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

  Inputs inputs_;
};

}  // namespace Vornalith
}  // namespace Oskavel
