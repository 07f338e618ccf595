/*
 * Keeps byte strings in a temporary file without a name and finds them again by offset and size.
 * Append opens the file on first use and collects bytes in memory, which WritePending moves to the
 * file; Read takes a range from whichever of the two holds it. The memory part begins where the
 * file part ends, so written_ plus the size of pending_ equals end_. Nothing is locked here.
 */
#include "librarian/ImportPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace Oskavel {
namespace Vornalith {

ItemStore::~ItemStore() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool ItemStore::Open() {
  if (descriptor_ >= 0) return true;
  std::error_code ignored;
  std::string folder = std::filesystem::temp_directory_path(ignored).string();
  if (folder.empty()) folder = "/tmp";
#ifdef O_TMPFILE
  descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // Reached when O_TMPFILE is not defined or the open with it failed.
  if (descriptor_ < 0) {
    // A named file, unlinked at once: it goes with its descriptor.
    std::string name = folder + "/vornalith-import-XXXXXX";
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ >= 0) ::unlink(name.c_str());
  }
  return descriptor_ >= 0;
}

bool ItemStore::WritePending() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::pwrite(descriptor_, pending_.data() + done, pending_.size() - done,
                               static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    // written_ and pending_ are still untouched here, so after a failure the waiting bytes stay
    // readable and a later try writes them to the same offsets.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  written_ += pending_.size();
  pending_.clear();
  return true;
}

bool ItemStore::Append(const std::string& bytes, Ref* ref) {
  if (!Open()) return false;
  // With 700 KiB waiting and 500 KiB arriving, the 700 are written first and the 500 wait. A 3 MiB
  // item meeting an empty buffer is taken whole and written below.
  if (pending_.size() + bytes.size() > kBlockBytes && !pending_.empty() && !WritePending()) return false;
  pending_ += bytes;
  ref->offset = end_;
  ref->size = bytes.size();
  ref->valid = true;
  end_ += bytes.size();
  if (pending_.size() >= kBlockBytes && !WritePending()) return false;
  return true;
}

bool ItemStore::Read(const Ref& ref, std::string* bytes) {
  if (!ref.valid || descriptor_ < 0 || ref.offset + ref.size > end_ || ref.size > static_cast<std::uint64_t>(INT_MAX)) {
    return false;
  }
  if (ref.offset >= written_) {
    // Still waiting to be written: read from memory.
    *bytes = pending_.substr(static_cast<std::size_t>(ref.offset - written_), static_cast<std::size_t>(ref.size));
    return true;
  }
  if (ref.offset + ref.size > written_ && !WritePending()) return false;
  std::string out(static_cast<std::size_t>(ref.size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(descriptor_, out.data() + done, out.size() - done, static_cast<off_t>(ref.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // Swapped in only when complete, so a failed read leaves the caller's string as it was.
  bytes->swap(out);
  return true;
}

}  // namespace Vornalith
}  // namespace Oskavel
