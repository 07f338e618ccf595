// A collection file indexed as the collection-file cache indexes it: every
// record offset lies inside the file, in file order.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "Oskavel/Storage/CollectionFileCacheManager.h"
#include "fuzz/fuzz_support.h"

namespace {
int file = -1;
std::string path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  // One file in memory, rewritten for each input and read by its path.
  file = memfd_create("collection", 0);
  FUZZ_CHECK(file >= 0);
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(ftruncate(file, 0) == 0);
  FUZZ_CHECK(pwrite(file, data, size, 0) == static_cast<ssize_t>(size));
  Oskavel::CollectionFileIndex index;
  if (!index.Build(path)) return 0;
  FUZZ_CHECK(index.file_size == static_cast<std::int64_t>(size));
  std::int64_t previous = -1;
  std::int64_t records = 0;
  for (const auto& entry : index.offsets) {
    for (const std::int64_t offset : entry) {
      FUZZ_CHECK(offset > previous);
      FUZZ_CHECK(offset + 4 <= static_cast<std::int64_t>(size));
      previous = offset;
      ++records;
    }
  }
  FUZZ_CHECK(records == index.total_records);
  return 0;
}
