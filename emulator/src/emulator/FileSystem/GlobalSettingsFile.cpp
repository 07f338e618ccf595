#include "emulator/FileSystem/GlobalSettingsFile.h"

#include "emulator/FileSystem/AtomicFile.h"
#include "emulator/ObjectTree/RecordCodec.h"

namespace emulator {
namespace {

constexpr char kPayloadType[] = "GlobalSettings";
constexpr std::int32_t kPayloadVersion = 1;
constexpr std::int32_t kMaxObjects = 64;
constexpr std::size_t kMaxFileBytes = 8 << 20;

}  // namespace

std::string EncodeGlobalSettings(const std::vector<GlobalSettingsRecord>& records) {
  UldaProtocolMessage::FileInfo info;
  info.set_ulda_file_version(kObjectFileVersion);
  auto* payload = info.add_payload_info();
  payload->set_type(kPayloadType);
  payload->set_version(kPayloadVersion);
  payload->set_num_items(static_cast<std::int32_t>(records.size()));
  RecordWriter writer;
  writer.Header(info);
  for (const auto& r : records) {
    writer.Record(r.path);
    writer.Record(r.settings);
    writer.Record(r.defaults);
  }
  return writer.Take();
}

std::optional<std::vector<GlobalSettingsRecord>> DecodeGlobalSettings(std::string_view bytes) {
  RecordReader reader(bytes);
  UldaProtocolMessage::FileInfo info;
  if (!reader.Header(&info) || info.payload_info_size() != 1) return std::nullopt;
  const auto& payload = info.payload_info(0);
  if (payload.type() != kPayloadType || payload.version() != kPayloadVersion || payload.num_items() < 0 ||
      payload.num_items() > kMaxObjects) {
    return std::nullopt;
  }
  std::vector<GlobalSettingsRecord> records;
  for (std::int32_t i = 0; i < payload.num_items(); ++i) {
    std::string_view path, settings, defaults;
    if (!reader.Record(&path, 4096) || !reader.Record(&settings, ObjectTree::kMaxBufferBytes) ||
        !reader.Record(&defaults, ObjectTree::kMaxBufferBytes)) {
      return std::nullopt;
    }
    records.push_back({std::string(path), std::string(settings), std::string(defaults)});
  }
  if (reader.remaining() != 0) return std::nullopt;
  return records;
}

bool SaveGlobalSettings(const std::filesystem::path& file, const std::vector<GlobalSettingsRecord>& records) {
  return WriteFileAtomically(file, EncodeGlobalSettings(records));
}

std::optional<std::vector<GlobalSettingsRecord>> LoadGlobalSettings(const std::filesystem::path& file) {
  const auto bytes = ReadWholeFile(file, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  return DecodeGlobalSettings(*bytes);
}

}  // namespace emulator
