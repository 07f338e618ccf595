#include "emulator/FileSystem/CalibrationBlock.h"

#include <cstdint>
#include <random>

#include <Poco/Checksum.h>

#include "emulator/ObjectTree/RecordCodec.h"

namespace emulator {
namespace {

constexpr char kMagic[] = "VCAL";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kSerialBytes = 16;
constexpr std::size_t kVoices = 8;
constexpr std::size_t kTrimsPerVoice = 16;

std::uint32_t Crc32(std::string_view bytes) {
  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  crc.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return crc.checksum();
}

}  // namespace

std::string MakeCalibrationBlock() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::string payload;
  for (std::size_t i = 0; i < kSerialBytes; ++i) payload.push_back(static_cast<char>(random() & 0xFF));
  std::uniform_int_distribution<int> trim(-200, 200);
  for (std::size_t i = 0; i < kVoices * kTrimsPerVoice; ++i) {
    const auto t = static_cast<std::uint16_t>(static_cast<std::int16_t>(trim(random)));
    payload.push_back(static_cast<char>(t & 0xFF));
    payload.push_back(static_cast<char>(t >> 8));
  }
  RecordWriter writer;
  writer.Raw(std::string_view(kMagic, 4));
  writer.U32(kVersion);
  writer.Record(payload);
  std::string block = writer.Take();
  RecordWriter crc;
  crc.U32(Crc32(block));
  return block + crc.Take();
}

bool IsValidCalibrationBlock(std::string_view block) {
  if (block.size() > kMaxCalibrationBytes) return false;
  RecordReader reader(block);
  std::string_view magic, payload;
  std::uint32_t version = 0, crc = 0;
  if (!reader.Raw(4, &magic) || magic != std::string_view(kMagic, 4)) return false;
  if (!reader.U32(&version) || version != kVersion) return false;
  if (!reader.Record(&payload) || payload.empty()) return false;
  const std::size_t checked = block.size() - reader.remaining();
  if (!reader.U32(&crc) || reader.remaining() != 0) return false;
  return crc == Crc32(block.substr(0, checked));
}

}  // namespace emulator
