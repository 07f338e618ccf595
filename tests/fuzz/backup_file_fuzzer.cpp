// A backup file as a restore reads it: the walk of the whole file for a
// choice of items to import (the first input byte), and, when the walk
// accepts the file, the same walk and then the restore's own reading of
// every record through one reader, which must succeed and end exactly at
// the end of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "Oskavel/Storage/BackupContainer.h"
#include "fuzz/fuzz_support.h"

namespace {

// The input as a file, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("backup", 0)) {
    if (fd_ < 0) return;
    std::size_t written = 0;
    while (written < size) {
      const ssize_t n = ::write(fd_, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ok_ = written == size;
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  bool ok_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::Input input(data, size);
  const auto choice = input.Take<std::uint8_t>();
  Oskavel::BackupImportedItems imported{};
  for (int item = 0; item < Oskavel::kBackupDatabaseItems; ++item) imported[item] = (choice >> item) & 1;
  const MemoryFile file(input.data(), input.size());
  if (!file.ok()) return 0;

  Oskavel::BackupFileProblem problem;
  const bool accepted = Oskavel::CheckBackupFile(file.Path(), "vornalith", imported, nullptr, &problem);
  FUZZ_CHECK(accepted == (problem.kind == Oskavel::BackupFileProblem::kNone));
  if (!accepted) {
    FUZZ_CHECK(problem.kind != Oskavel::BackupFileProblem::kCancelled);
    return 0;
  }
  // As a restore does: the walk and the reads after it through one reader.
  Oskavel::ContainerReader reader;
  FUZZ_CHECK(Oskavel::OpenBackupFile(reader, file.Path(), "vornalith"));
  FUZZ_CHECK(Oskavel::CheckBackupFile(reader, imported, nullptr, &problem));
  std::string record;
  for (int entry = 1; entry <= Oskavel::kBackupPayloads; ++entry) {
    for (std::int64_t k = 0; k < reader.ItemCount(entry); ++k) FUZZ_CHECK(reader.ReadRecord(&record));
  }
  FUZZ_CHECK(reader.Position() == reader.Size());
  return 0;
}
