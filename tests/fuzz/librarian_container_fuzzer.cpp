// A librarian file as a user hands it to import: the container's header
// check, then its records read one at a time as the count says, each read
// for its type and ObjectInfo, and the creation time turned into text.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "Oskavel/Storage/LibrarianContainer.h"
#include "Oskavel/Storage/SingleItem.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a path: the input goes to a file in memory.
  const int fd = ::memfd_create("container", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Oskavel::ContainerReader reader;
  if (reader.Open(path, {"SingleItem", "Bundle", "SetList"}, 1, "vornalith")) {
    const std::int64_t count = reader.ItemCount(1);
    FUZZ_CHECK(count >= 0 && count <= static_cast<std::int64_t>(size) / 4);
    (void)Oskavel::FormatCreationTime(reader.extended().creation_unix_time());
    std::string item;
    for (std::int64_t i = 0; i < count && reader.ReadRecord(&item); ++i) {
      FUZZ_CHECK(reader.Position() <= static_cast<std::int64_t>(size));
      UldaProtocolMessage::ObjectInfo info;
      std::string type;
      (void)Oskavel::ReadObjectInfoOfBuffer(item, &info, &type);
    }
  }
  ::close(fd);
  return 0;
}
