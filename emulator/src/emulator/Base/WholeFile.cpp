/*
 * Reads a file into memory through a single descriptor, so the type and size checks apply to the
 * very file that is then read, even if the path is replaced meanwhile.
 */
#include "emulator/Base/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace emulator {
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The limit is tested before appending: with max_bytes 10 and 8 bytes held, a read of 3 ends
    // in none. An empty file gives an empty string, not none.
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      if (n == 0) return bytes;
      return std::nullopt;  // a read error, or the file grew past the limit meanwhile
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace emulator
