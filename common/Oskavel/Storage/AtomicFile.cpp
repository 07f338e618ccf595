#include "Oskavel/Storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileSystemCalls.h"

namespace Oskavel {
namespace {

// As the system follows them at most.
constexpr int kMaxLinks = 40;
// "." before the name, "." and 16 hexadecimal digits after it.
constexpr std::size_t kTemporaryExtraBytes = 18;

// Makes the rename itself durable; a failure here loses nothing written.
void SyncFolder(const std::string& folder) {
  const FileSystemCalls& calls = CurrentFileSystemCalls();
  const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  calls.fsync(fd);
  calls.close(fd);
}

// The folder part of a path, with its "/" ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a chain of symbolic links at `path` ends: the first path that is no
// link (it may not exist yet). False for a chain longer than the system
// follows, or a link that cannot be read.
bool FollowLinks(std::string path, std::string* resolved) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = path;
      return true;
    }
    std::vector<char> link(static_cast<std::size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return false;
    const std::string to(link.data(), static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : FolderOf(path) + to;
  }
  return false;
}

// The temporary file's name for a target named `file_name` in a folder that
// takes names of at most `name_max` bytes.
std::string TemporaryName(const std::string& file_name, std::size_t name_max, std::uint64_t random) {
  std::size_t keep = name_max > kTemporaryExtraBytes ? name_max - kTemporaryExtraBytes : 0;
  if (keep < file_name.size()) {
    // Back to the first byte of the character that does not fit whole.
    while (keep > 0 && (static_cast<unsigned char>(file_name[keep]) & 0xC0) == 0x80) --keep;
  } else {
    keep = file_name.size();
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random));
  return "." + file_name.substr(0, keep) + suffix;
}

// A new, empty file beside the target, created exclusively under a name no
// other writer uses; -1 when none can be made.
int CreateTemporary(const std::string& folder, const std::string& file_name, std::string* temporary) {
  const std::string folder_text = folder.empty() ? std::string(".") : folder;
  const long name_max = ::pathconf(folder_text.c_str(), _PC_NAME_MAX);
  const std::size_t max = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  std::random_device seed;
  std::mt19937_64 random(seed());
  const FileSystemCalls& calls = CurrentFileSystemCalls();
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temporary = folder + TemporaryName(file_name, max, random());
    const int fd = calls.open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool ReplaceFile(const std::string& target, const std::function<bool(CodedStreamOutput&)>& write,
                 bool create_folders, LinkAtTarget link) {
  try {
    const Poco::Path path(target);
    if (path.getFileName().empty()) return false;
    if (create_folders && path.depth() > 0) Poco::File(path.parent()).createDirectories();
  } catch (...) {
    return false;
  }
  // The file that is replaced: where a link leads, when it is followed.
  std::string destination = target;
  if (link == LinkAtTarget::kFollow && !FollowLinks(target, &destination)) return false;
  const std::string folder = FolderOf(destination);
  const std::string file_name = destination.substr(folder.size());
  if (file_name.empty()) return false;

  // A file that we may not write stays as it is, although the folder would
  // let us rename another over it. (A link replaced as it stands is no file
  // of anyone's.)
  struct stat existing {};
  const bool exists = ::lstat(destination.c_str(), &existing) == 0;
  if (exists && !S_ISLNK(existing.st_mode) && ::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) {
    return false;
  }

  const FileSystemCalls& calls = CurrentFileSystemCalls();
  std::string temporary;
  const int fd = CreateTemporary(folder, file_name, &temporary);
  if (fd < 0) return false;
  bool ok = true;
  if (exists && S_ISREG(existing.st_mode)) ok = calls.fchmod(fd, existing.st_mode & 07777) == 0;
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
  if (!ok || calls.rename(temporary.c_str(), destination.c_str()) != 0) {
    calls.unlink(temporary.c_str());
    return false;
  }
  SyncFolder(folder.empty() ? std::string(".") : folder);
  return true;
}

bool ReplaceFileWithBytes(const std::string& target, std::string_view bytes, bool create_folders,
                          LinkAtTarget link) {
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
      create_folders, link);
}

}  // namespace Oskavel
