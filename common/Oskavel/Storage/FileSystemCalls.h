#pragma once
// The system calls that make a written file durable and put it in place
// (open, fchmod, fsync, close, rename, unlink), in one table that whole-file
// replacement and the coded output stream call through. Tests put their own
// table in place to make a chosen call fail or to see which calls were
// made and in what order; everyone else gets the system's.
#include <sys/types.h>

namespace Oskavel {

struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*fsync)(int descriptor);
  int (*close)(int descriptor);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// The system's own calls.
const FileSystemCalls& SystemFileSystemCalls();
// The table in use.
const FileSystemCalls& CurrentFileSystemCalls();

// Puts `calls` in place while it lives, and the table before it back after.
// For tests that run no other thread writing files meanwhile.
class ScopedFileSystemCalls {
 public:
  explicit ScopedFileSystemCalls(const FileSystemCalls& calls);
  ~ScopedFileSystemCalls();
  ScopedFileSystemCalls(const ScopedFileSystemCalls&) = delete;
  ScopedFileSystemCalls& operator=(const ScopedFileSystemCalls&) = delete;

 private:
  const FileSystemCalls* previous_;
};

}  // namespace Oskavel
