// Record framing (a 4-byte length, then that many bytes), read by a
// sequence of operations that the input's first bytes choose: messages,
// byte strings, skips, raw reads, going back to the start. No read may pass
// the end or allocate for bytes that are not there.
#include <string>

#include "Oskavel/Storage/CodedStream.h"
#include "Storage/ObjectInfo.pb.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::Input input(data, size);
  const std::string operations = input.TakeBytes(8);
  const std::string records = input.Rest();
  Oskavel::CodedStreamInput stream;
  if (!stream.OpenBuffer(records)) return 0;
  const auto length = static_cast<std::int64_t>(records.size());
  for (int round = 0; round < 64; ++round) {
    const auto operation = static_cast<unsigned char>(operations.empty() ? 0 : operations[round % operations.size()]);
    bool ok = false;
    switch (operation % 7) {
      case 0: {
        UldaProtocolMessage::ObjectInfo info;
        ok = stream.ReadMessage(&info);
        break;
      }
      case 1: {
        std::string bytes;
        ok = stream.ReadBytes(&bytes);
        FUZZ_CHECK(static_cast<std::int64_t>(bytes.size()) <= length);
        break;
      }
      case 2:
        ok = stream.SkipRecord();
        break;
      case 3:
        ok = stream.Skip(operation / 6);
        break;
      case 4: {
        char raw[64];
        ok = stream.ReadRaw(raw, operation % 64);
        break;
      }
      case 5: {
        UldaProtocolMessage::ObjectInfo info;
        ok = stream.ReadMessageOfLength(operation, &info);
        break;
      }
      default:
        ok = stream.Rewind();
        FUZZ_CHECK(ok && stream.Position() == 0);
        break;
    }
    FUZZ_CHECK(stream.Position() <= length);
    FUZZ_CHECK(stream.Remaining() == length - stream.Position());
    if (!ok) break;
  }
  return 0;
}
