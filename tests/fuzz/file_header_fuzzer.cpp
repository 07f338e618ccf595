// The header of every librarian file and buffer ("Ulda" and a FileInfo
// record), then the payload records it promises, skipped one by one as the
// readers of the files do.
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Oskavel::CodedStreamInput stream;
  if (!stream.OpenBuffer(data, static_cast<int>(size))) return 0;
  UldaProtocolMessage::FileInfo info;
  if (!Oskavel::ReadFileHeader(&info, stream)) return 0;
  FUZZ_CHECK(stream.Position() <= static_cast<std::int64_t>(size));
  for (const auto& payload : info.payload_info()) {
    for (int i = 0; i < payload.num_items(); ++i) {
      if (!stream.SkipRecord()) return 0;
      FUZZ_CHECK(stream.Position() <= static_cast<std::int64_t>(size));
    }
  }
  return 0;
}
