#pragma once
// Uploading a local file to the instrument's file system: the file goes as
// consecutive WriteFile requests of at most 131072 bytes, each at the offset
// of the bytes sent before it. Instrument paths are text with "/" between
// folder names, whatever the computer's own separator.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "API/Message/FileSystemMessages.pb.h"

namespace Oskavel {

inline constexpr std::uint32_t kUploadChunkBytes = 131072;

// The folder on the instrument that receives an uploaded updater.
inline constexpr char kUpdaterFolder[] = "/Updater/CurrentUpdater";

struct UploadChunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// The chunks of a file of the given size, in order; none for an empty file.
std::vector<UploadChunk> PlanUploadChunks(std::uint64_t file_size);

// folder + "/" + name, with exactly one "/" between them.
std::string JoinInstrumentPath(std::string_view folder, std::string_view name);

// Where an updater file of the given name goes on the instrument.
std::string UpdaterFilePath(std::string_view file_name);

UldaProtocolMessage::WriteFileRequest MakeWriteFileRequest(const std::string& instrument_path, std::uint64_t offset,
                                                           std::string bytes);

// Empties the updater folder before a new updater is uploaded.
UldaProtocolMessage::DeleteFileRequest MakeClearUpdaterRequest();

// Starts the updater that was uploaded to the updater folder.
UldaProtocolMessage::StartSystemUpdateRequest MakeStartUploadedUpdaterRequest();

// What an upload needs from its caller. read_chunk fills chunk with exactly
// length bytes from offset of the local file; send delivers one request and
// reports whether the instrument took it. is_cancelled and progress may be
// empty.
struct UploadSteps {
  std::function<bool(std::uint64_t offset, std::uint32_t length, std::string* chunk)> read_chunk;
  std::function<bool(const UldaProtocolMessage::WriteFileRequest& request)> send;
  std::function<bool()> is_cancelled;
  std::function<void(std::uint32_t bytes)> progress;
};

enum class UploadOutcome { kComplete, kCancelled, kReadFailed, kWriteFailed };

// Sends the file chunk by chunk and stops at the first chunk that cannot be
// read in full or is not written; asks for cancellation before each chunk
// and reports progress after each written one.
UploadOutcome RunUpload(const std::string& instrument_path, std::uint64_t file_size, const UploadSteps& steps);

}  // namespace Oskavel
