#include "Oskavel/Storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "Oskavel/Storage/CodedStream.h"

namespace Oskavel {
namespace {

// Makes the rename itself durable; a failure here loses nothing written.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A new, empty file beside the target, created exclusively under a name no
// other writer uses; -1 when none can be made.
int CreateTemporary(const Poco::Path& folder, const std::string& file_name, std::string* temporary) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    *temporary = Poco::Path(folder, "." + file_name + suffix).toString();
    const int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool ReplaceFile(const std::string& target, const std::function<bool(CodedStreamOutput&)>& write,
                 bool create_folders) {
  Poco::Path folder;
  std::string file_name;
  try {
    const Poco::Path path(target);
    file_name = path.getFileName();
    folder = path.parent();
    if (file_name.empty()) return false;
    if (create_folders && path.depth() > 0) Poco::File(folder).createDirectories();
  } catch (...) {
    return false;
  }

  // A file that we may not write stays as it is, although the folder would
  // let us rename another over it.
  if (::faccessat(AT_FDCWD, target.c_str(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return false;
  }

  std::string temporary;
  const int fd = CreateTemporary(folder, file_name, &temporary);
  if (fd < 0) return false;
  struct stat existing {};
  bool ok = true;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
  }
  {
    CodedStreamOutput stream;
    stream.OpenDescriptor(fd, true);  // Close() flushes, syncs and closes it
    try {
      ok = write(stream) && ok;
    } catch (...) {
      ok = false;
    }
    ok = stream.Close() && ok;
  }
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string folder_text = folder.toString();
  SyncFolder(folder_text.empty() ? std::string(".") : folder_text);
  return true;
}

bool ReplaceFileWithBytes(const std::string& target, std::string_view bytes, bool create_folders) {
  return ReplaceFile(
      target,
      [&](CodedStreamOutput& stream) {
        // Written in pieces: a raw write takes an int count.
        constexpr std::size_t kPiece = std::size_t{1} << 30;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
          const std::size_t n = std::min(kPiece, bytes.size() - at);
          stream.WriteRaw(bytes.data() + at, static_cast<int>(n));
        }
        return true;
      },
      create_folders);
}

}  // namespace Oskavel
