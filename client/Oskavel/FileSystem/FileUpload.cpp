/*
 * Cuts a file into chunks and sends them in order through callbacks, so the code here touches
 * neither the local disk nor the connection. RunUpload plans the chunks first, then reads, wraps
 * and sends one before it reads the next. The remaining functions build instrument paths and the
 * requests that clear and start the updater folder.
 */
#include "Oskavel/FileSystem/FileUpload.h"

#include <algorithm>
#include <utility>

namespace Oskavel {

std::vector<UploadChunk> PlanUploadChunks(std::uint64_t file_size) {
  std::vector<UploadChunk> chunks;
  // 300000 bytes give chunks at 0, 131072 and 262144, the last 37856 long. Each length is at least
  // 1 because offset is below file_size, so the loop moves on.
  for (std::uint64_t offset = 0; offset < file_size; offset += chunks.back().length) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kUploadChunkBytes, file_size - offset));
    chunks.push_back(UploadChunk{offset, length});
  }
  return chunks;
}

// "/a/" and "/b" give "/a/b"; the folder "/" is trimmed to nothing and gives "/b".
std::string JoinInstrumentPath(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

std::string UpdaterFilePath(std::string_view file_name) { return JoinInstrumentPath(kUpdaterFolder, file_name); }

UldaProtocolMessage::WriteFileRequest MakeWriteFileRequest(const std::string& instrument_path, std::uint64_t offset,
                                                           std::string bytes) {
  UldaProtocolMessage::WriteFileRequest request;
  request.set_file_path(instrument_path);
  request.set_file_offset_bytes(offset);
  request.set_buffer(std::move(bytes));
  return request;
}

UldaProtocolMessage::DeleteFileRequest MakeClearUpdaterRequest() {
  UldaProtocolMessage::DeleteFileRequest request;
  request.set_file_path(kUpdaterFolder);
  request.set_recursive(true);
  return request;
}

UldaProtocolMessage::StartSystemUpdateRequest MakeStartUploadedUpdaterRequest() {
  UldaProtocolMessage::StartSystemUpdateRequest request;
  request.set_updater_path(kUpdaterFolder);
  return request;
}

UploadOutcome RunUpload(const std::string& instrument_path, std::uint64_t file_size, const UploadSteps& steps) {
  std::string chunk;
  for (const UploadChunk& planned : PlanUploadChunks(file_size)) {
    if (steps.is_cancelled && steps.is_cancelled()) return UploadOutcome::kCancelled;
    // The previous round moved the string away, which leaves its content unspecified.
    chunk.clear();
    // The next offset counts on the full planned length, so a short chunk would leave a gap.
    if (!steps.read_chunk(planned.offset, planned.length, &chunk) || chunk.size() != planned.length) {
      return UploadOutcome::kReadFailed;
    }
    if (!steps.send(MakeWriteFileRequest(instrument_path, planned.offset, std::move(chunk)))) {
      return UploadOutcome::kWriteFailed;
    }
    if (steps.progress) steps.progress(planned.length);
  }
  return UploadOutcome::kComplete;
}

}  // namespace Oskavel
