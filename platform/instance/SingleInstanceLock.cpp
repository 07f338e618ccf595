/*
 * Holds the lock as an open descriptor with an exclusive flock on it; fd_ is -1 while nothing is
 * held. Acquire chooses the folder, opens the file and tries the lock without waiting; Release and
 * the destructor give it back.
 */
#include "platform/instance/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/preferences/UserFolders.h"

namespace platform {
namespace {

bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::Acquire(const std::string& name, const std::string& fallback_folder) {
  if (fd_ >= 0) return true;
  if (name.empty() || name.find('/') != std::string::npos) return true;

  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = PreferencesFolder(fallback_folder);
    if (folder.empty() || !MakeFolders(folder)) return true;
  }
  path_ = folder + "/" + name + ".lock";

  // Close-on-exec keeps started programs from inheriting the descriptor, which would keep the lock
  // alive after this process ends.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved before close, which may change errno. Just this error means another holder; other
    // failures let the start go on.
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return !held_elsewhere;
  }
  fd_ = fd;
  return true;
}

void SingleInstanceLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
