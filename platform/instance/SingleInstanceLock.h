#pragma once
// One running copy of a program per user: the first copy holds an exclusive
// lock on a file of the user's own; a later copy finds it held and ends.
#include <string>

namespace platform {

class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Takes the lock named after the program, in $XDG_RUNTIME_DIR when that is
  // an absolute path, else in <config home>/<fallback folder>. True when this
  // object holds it now (also when it already did); false when another
  // holder has it. A lock file that cannot be made at all is no reason to
  // refuse the start: that case answers true without holding anything.
  bool Acquire(const std::string& name, const std::string& fallback_folder);

  // Gives the lock up; the file stays for the next holder.
  void Release();

  bool IsHeld() const { return fd_ >= 0; }
  // The lock file's path once Acquire has chosen it.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
