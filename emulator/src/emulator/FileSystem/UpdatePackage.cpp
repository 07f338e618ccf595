/*
 * Checks an uploaded update folder against its install.info. The text is parsed in full first,
 * collecting version, time estimate and a map from file name to digest; then the listed files are
 * hashed and compared. The first problem ends the check with a reason, so the caller gets a
 * complete package or none.
 */
#include "emulator/FileSystem/UpdatePackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <sstream>
#include <string_view>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/String.h>

#include "emulator/Base/WholeFile.h"
#include "emulator/Base/DataFolder.h"

namespace emulator {
namespace {

// True for a line that starts with the key and one separator after it
// ("VERSION=1.0.3", "TIME_EST 120"); a file entry such as "VERSION.txt ..."
// is no key line.
bool IsKeyLine(const std::string& line, std::string_view key) {
  // compare shortens its range to the line's end, so a line shorter than the key is unequal and
  // doesn't throw.
  if (line.compare(0, key.size(), key) != 0) return false;
  // Counting the bare key as a key line lets the parser report the missing value, not a malformed
  // file entry.
  if (line.size() == key.size()) return true;  // the key alone: too short for a value
  const char separator = line[key.size()];
  return separator == '=' || separator == ':' || separator == ' ' || separator == '\t';
}

// Uppercase is refused because digests are later compared as text with digestToHex, which gives
// lowercase.
bool IsLowerHex(const std::string& s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// The MD5 of a plain file (not followed through a symbolic link) and its size.
std::optional<std::string> Md5OfFile(const std::filesystem::path& path, std::uint64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the file hashed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Poco::MD5Engine md5;
  char chunk[65536];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    md5.update(chunk, static_cast<unsigned>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  *size = total;
  return Poco::DigestEngine::digestToHex(md5.digest());
}

}  // namespace

std::optional<UpdatePackage> CheckUpdatePackage(const std::filesystem::path& folder, std::string* problem) {
  const auto info = ReadWholeFile(folder / "install.info", kMaxInstallInfoBytes);
  if (!info) {
    *problem = "install.info is missing";
    return std::nullopt;
  }
  UpdatePackage package;
  std::map<std::string, std::string> digests;
  bool have_time = false;
  std::istringstream lines(*info);
  std::string line;
  while (std::getline(lines, line)) {
    // getline removes the newline but leaves the carriage return of a CRLF line, which would
    // otherwise end up in the digest or version.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsKeyLine(line, "VERSION")) {
      // The key and separator take 8 characters, so a value needs at least 9: "VERSION=1.0.3"
      // gives "1.0.3" from index 8.
      if (line.size() < 9) {
        *problem = "VERSION line without a version";
        return std::nullopt;
      }
      package.version = Poco::trim(line.substr(8));
    } else if (IsKeyLine(line, "TIME_EST")) {
      if (line.size() < 10) {
        *problem = "TIME_EST line without an estimate";
        return std::nullopt;
      }
      const std::string text = Poco::trim(line.substr(9));
      std::int64_t seconds = 0;
      for (char c : text) {
        // Reading stops at the first non-digit, so "120 s" gives 120 and "abc" gives 0, which is
        // refused further down. The bound is tested before multiplying: from at most 604800 the
        // next step reaches at most 6048009, which fits the 32-bit field.
        if (!std::isdigit(static_cast<unsigned char>(c)) || seconds > 86400 * 7) break;
        seconds = seconds * 10 + (c - '0');
      }
      package.time_estimate_seconds = static_cast<std::int32_t>(seconds);
      have_time = true;
    } else {
      std::istringstream parts(line);
      std::string name, digest, extra;
      parts >> name >> digest;
      const auto components = SplitPeerPath(name);
      // The name must be one path component, unchanged by SplitPeerPath, so that joining it to the
      // folder can't lead elsewhere. A third word is refused, and so is a blank line, since it has
      // no name.
      if (name.empty() || (parts >> extra) || digest.size() != 32 || !IsLowerHex(digest) || !components ||
          components->size() != 1 || (*components)[0] != name) {
        *problem = "install.info holds a line that is not a file entry";
        return std::nullopt;
      }
      if (!digests.emplace(name, digest).second) {
        *problem = "install.info lists " + name + " twice";
        return std::nullopt;
      }
      if (digests.size() > kMaxUpdateFiles) {
        *problem = "too many files";
        return std::nullopt;
      }
    }
  }
  // Lines may come in any order, so completeness can be judged only after the last one.
  if (package.version.empty() || !have_time || package.time_estimate_seconds == 0 || digests.empty()) {
    *problem = "install.info lacks the version, the time estimate or the files";
    return std::nullopt;
  }
  // The map iterates by name, so package.files comes out sorted whatever the order in
  // install.info.
  for (const auto& [name, digest] : digests) {
    std::uint64_t size = 0;
    const auto md5 = Md5OfFile(folder / name, &size);
    if (!md5) {
      *problem = name + " is missing";
      return std::nullopt;
    }
    if (*md5 != digest) {
      *problem = name + " is damaged";
      return std::nullopt;
    }
    package.total_bytes += size;
    // Tested after each file, so hashing stops soon after the limit is passed. A total of exactly
    // 2 GiB is accepted.
    if (package.total_bytes > kMaxUpdateBytes) {
      *problem = "the package is too large";
      return std::nullopt;
    }
    package.files.push_back(name);
  }
  return package;
}

}  // namespace emulator
