/*
 * Makes and checks the calibration block that the instrument hands out and takes back. Making it
 * fills a payload with random bytes, frames it with magic, version and length, then reopens the
 * same string to append a CRC-32 over what it already holds. Checking reads the parts in that same
 * order and stops at the first mismatch, so the two functions must change together.
 */
#include "emulator/FileSystem/CalibrationBlock.h"

#include <cstdint>
#include <random>

#include <Poco/ByteOrder.h>
#include <Poco/Checksum.h>

#include "Oskavel/Storage/CodedStream.h"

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

void WriteU32(Oskavel::CodedStreamOutput& out, std::uint32_t v) {
  const Poco::UInt32 little = Poco::ByteOrder::toLittleEndian(static_cast<Poco::UInt32>(v));
  out.WriteRaw(&little, 4);
}

bool ReadU32(Oskavel::CodedStreamInput& in, std::uint32_t* v) {
  Poco::UInt32 little = 0;
  if (!in.ReadRaw(&little, 4)) return false;
  *v = Poco::ByteOrder::fromLittleEndian(little);
  return true;
}

}  // namespace

std::string MakeCalibrationBlock() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::string payload;
  for (std::size_t i = 0; i < kSerialBytes; ++i) payload.push_back(static_cast<char>(random() & 0xFF));
  std::uniform_int_distribution<int> trim(-200, 200);
  for (std::size_t i = 0; i < kVoices * kTrimsPerVoice; ++i) {
    // The trim passes through int16_t to uint16_t so that the split works on its two's complement
    // bits: -200 becomes 0xFF38 and is stored as 38 FF, low byte first.
    const auto t = static_cast<std::uint16_t>(static_cast<std::int16_t>(trim(random)));
    payload.push_back(static_cast<char>(t & 0xFF));
    payload.push_back(static_cast<char>(t >> 8));
  }
  std::string block;
  Oskavel::CodedStreamOutput out;
  out.OpenString(&block);
  out.WriteRaw(kMagic, 4);
  WriteU32(out, kVersion);
  out.WriteBytes(payload);
  out.Close();
  // Taken between the two openings, while block holds magic, version and payload but not yet the
  // sum itself.
  const std::uint32_t crc = Crc32(block);
  out.OpenString(&block);  // appends
  WriteU32(out, crc);
  out.Close();
  return block;
}

bool IsValidCalibrationBlock(std::string_view block) {
  if (block.size() > kMaxCalibrationBytes) return false;
  Oskavel::CodedStreamInput in;
  char magic[4];
  std::string payload;
  std::uint32_t version = 0, crc = 0;
  // magic has no terminating zero, so both views are given their length of 4.
  if (!in.OpenBuffer(block) || !in.ReadRaw(magic, 4) || std::string_view(magic, 4) != std::string_view(kMagic, 4)) {
    return false;
  }
  if (!ReadU32(in, &version) || version != kVersion) return false;
  if (!in.ReadBytes(&payload) || payload.empty()) return false;
  // Noted before the CRC is read, so the sum covers magic to payload: 4 + 4 + 4 + 272 = 284 bytes
  // of a block from MakeCalibrationBlock.
  const auto checked = static_cast<std::size_t>(in.Position());
  if (!ReadU32(in, &crc) || in.Remaining() != 0) return false;
  return crc == Crc32(block.substr(0, checked));
}

}  // namespace emulator
