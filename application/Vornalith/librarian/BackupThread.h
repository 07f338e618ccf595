#pragma once
// The backup of the instrument into one "vnbackup" file: the seven kinds of
// database entry, each in ascending row-id order, then the buffers of
// "|System Preferences" and "|vornalith", then the calibration data, behind
// a header that counts each of them and carries the user's notes.
//
// The file is written beside its place and renamed over it only when every
// step, write, flush and close succeeded: a failed or canceled backup
// leaves a file the user had there exactly as it was.
#include <string>

#include "librarian/BackupRestoreThreadBase.h"

namespace Oskavel {
namespace Vornalith {

class BackupThread : public BackupRestoreThreadBase {
 public:
  explicit BackupThread(std::shared_ptr<BackupRestoreOwner> owner)
      : BackupRestoreThreadBase("Backup", std::move(owner)) {}

  // What a run works with, copied on the message thread before it starts.
  struct Inputs {
    std::string path;
    std::string notes;
  };
  void Start(JobQueue& queue, BackupRestoreServices services, Inputs inputs);

  void run() override;

 private:
  void Backup(RemoteSoundLibrary& library);

  Inputs inputs_;
};

}  // namespace Vornalith
}  // namespace Oskavel
