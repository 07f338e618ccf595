/*
 * Turns the global settings records into one byte string and back, and stores that string as a
 * file. Encoding puts the record count into the file header, and decoding relies on that count to
 * know how many records follow. Decoding gives either the full list or none, so a caller never
 * restores half the settings.
 */
#include "emulator/FileSystem/GlobalSettingsFile.h"

#include "Oskavel/Storage/AtomicFile.h"
#include "emulator/Base/WholeFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace emulator {
namespace {

constexpr char kPayloadType[] = "GlobalSettings";
constexpr std::int32_t kPayloadVersion = 1;
constexpr std::int32_t kMaxObjects = 64;
constexpr std::size_t kMaxFileBytes = 8 << 20;
constexpr std::size_t kMaxPathBytes = 4096;

}  // namespace

std::string EncodeGlobalSettings(const std::vector<GlobalSettingsRecord>& records) {
  auto info = Oskavel::InitFileInfo();
  // The count goes out before the records, so it must match what the loop below writes.
  Oskavel::AddPayloadInfo(info, kPayloadType, kPayloadVersion, static_cast<int>(records.size()));
  std::string bytes;
  Oskavel::CodedStreamOutput out;
  out.OpenString(&bytes);
  Oskavel::WriteFileHeader(info, out);
  for (const auto& r : records) {
    out.WriteBytes(r.path);
    out.WriteBytes(r.settings);
    out.WriteBytes(r.defaults);
  }
  out.Close();
  return bytes;
}

std::optional<std::vector<GlobalSettingsRecord>> DecodeGlobalSettings(std::string_view bytes) {
  Oskavel::CodedStreamInput in;
  UldaProtocolMessage::FileInfo info;
  if (!in.OpenBuffer(bytes) || !Oskavel::ReadFileHeader(&info, in) || info.payload_info_size() != 1) {
    return std::nullopt;
  }
  const auto& payload = info.payload_info(0);
  // num_items is signed and comes from the file, so both ends are checked before it drives the
  // loop.
  if (payload.type() != kPayloadType || payload.version() != kPayloadVersion || payload.num_items() < 0 ||
      payload.num_items() > kMaxObjects) {
    return std::nullopt;
  }
  std::vector<GlobalSettingsRecord> records;
  for (std::int32_t i = 0; i < payload.num_items(); ++i) {
    GlobalSettingsRecord r;
    // Fields are read in the order EncodeGlobalSettings writes them: path, settings, defaults. An
    // empty defaults field is valid.
    if (!in.ReadBytes(&r.path) || r.path.size() > kMaxPathBytes || !in.ReadBytes(&r.settings) ||
        r.settings.size() > ObjectTree::kMaxBufferBytes || !in.ReadBytes(&r.defaults) ||
        r.defaults.size() > ObjectTree::kMaxBufferBytes) {
      return std::nullopt;
    }
    records.push_back(std::move(r));
  }
  // Bytes left over mean that the count and the content disagree, so the file is refused.
  if (in.Remaining() != 0) return std::nullopt;
  return records;
}

bool SaveGlobalSettings(const std::filesystem::path& file, const std::vector<GlobalSettingsRecord>& records) {
  return Oskavel::ReplaceFileWithBytes(file.string(), EncodeGlobalSettings(records), false,
                                       Oskavel::LinkAtTarget::kReplace);
}

std::optional<std::vector<GlobalSettingsRecord>> LoadGlobalSettings(const std::filesystem::path& file) {
  // A missing file and a damaged one both give none. LoadState tests for existence first to tell
  // them apart.
  const auto bytes = ReadWholeFile(file, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return DecodeGlobalSettings(*bytes);
}

}  // namespace emulator
