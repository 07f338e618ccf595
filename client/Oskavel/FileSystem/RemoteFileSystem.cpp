/*
 * Carries out file system operations as synchronous requests to the client's file system service,
 * and builds file and updater uploads on top of them. Most operations use CallStubOk, which turns
 * a failed call and a refusal alike into false; those that hand back the instrument's text or data
 * use CallStub and test the result themselves. For an update, UploadUpdater sends a local folder
 * file by file through UploadFile, which drives RunUpload, and StartUploadedUpdater then starts
 * what was sent.
 */
#include "Oskavel/FileSystem/RemoteFileSystem.h"

#include <algorithm>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "API/Message/FileSystemMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/FileSystem/FileUpload.h"
#include "Oskavel/FileSystem/UpdatePackageInfo.h"
#include "Oskavel/Storage/BinaryFileRead.h"

namespace Oskavel {
namespace {

namespace pm = UldaProtocolMessage;

// Gives "/" separators even on Windows, where the native style of Poco::Path uses backslashes.
std::string UnixText(const Poco::Path& path) { return path.toString(Poco::Path::PATH_UNIX); }

// Copies the whole subtree depth first. The children are sized before the loop, so the pointers
// handed to the recursion stay valid; a node without children ends it.
void ConvertNode(const pm::GetFileListResponse_FileNode& from, FileSystemBase::FileNode* to) {
  to->name = from.name();
  to->is_folder = from.is_folder();
  to->children.resize(static_cast<std::size_t>(from.child_node_size()));
  for (int i = 0; i < from.child_node_size(); ++i) ConvertNode(from.child_node(i), &to->children[i]);
}

}  // namespace

Poco::Path RemoteFileSystem::GetExternalRootPath() {
  pm::GetExternalRootPathRequest request;
  pm::GetExternalRootPathResponse response;
  if (!CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::GetExternalRootPath, request,
                  &response, client_->short_deadline())) {
    return Poco::Path();
  }
  // An exception from building the path ends in the same empty path as a failed request, so
  // callers have one case to test.
  try {
    return Poco::Path(response.root_path(), Poco::Path::PATH_UNIX);
  } catch (...) {
    return Poco::Path();
  }
}

bool RemoteFileSystem::GetFileList(const Poco::Path& folder, std::vector<FileNode>* nodes, bool recurse) {
  pm::GetFileListRequest request;
  request.set_folder_path(UnixText(folder));
  request.set_recurse_directories(recurse);
  pm::GetFileListResponse response;
  if (!CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::GetFileList, request, &response,
                  client_->short_deadline())) {
    return false;
  }
  // Nodes are appended after the request has succeeded, so a failure leaves the caller's list as
  // it was.
  for (const auto& node : response.file_node()) {
    nodes->emplace_back();
    ConvertNode(node, &nodes->back());
  }
  return true;
}

bool RemoteFileSystem::Synchronize() {
  pm::SynchronizeRequest request;
  pm::SynchronizeResponse response;
  return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::Synchronize, request, &response,
                    client_->short_deadline());
}

bool RemoteFileSystem::WriteFile(const Poco::Path& file, std::uint64_t offset, const std::string& bytes) {
  pm::WriteFileRequest request = MakeWriteFileRequest(UnixText(file), offset, bytes);
  pm::WriteFileResponse response;
  return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::WriteFile, request, &response,
                    static_cast<std::int32_t>(client_->long_deadline()));
}

bool RemoteFileSystem::DeleteFile(const Poco::Path& path, bool recursive) {
  pm::DeleteFileRequest request;
  request.set_file_path(UnixText(path));
  request.set_recursive(recursive);
  pm::DeleteFileResponse response;
  return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::DeleteFile, request, &response,
                    client_->short_deadline());
}

bool RemoteFileSystem::StartSystemUpdate(const Poco::Path& updater, std::string* result_text) {
  pm::StartSystemUpdateRequest request;
  request.set_updater_path(UnixText(updater));
  pm::StartSystemUpdateResponse response;
  // CallStub rather than CallStubOk, so that the text is copied out before the result is judged.
  // When the call itself fails, *result_text keeps its old value.
  if (!CallStub(client_->file_system_service(), &pm::FileSystemService_Stub::StartSystemUpdate, request, &response,
                kStartSystemUpdateDeadlineMs)) {
    return false;
  }
  *result_text = response.result_string();
  return response.result() == pm::RESULT_OK;
}

bool RemoteFileSystem::GetCalibrationData(std::string* data) {
  pm::GetCalibrationDataRequest request;
  pm::GetCalibrationDataResponse response;
  // As in StartSystemUpdate, a refusal still fills *data while a failed call leaves it alone;
  // false by itself does not tell the two apart.
  if (!CallStub(client_->file_system_service(), &pm::FileSystemService_Stub::GetCalibrationData, request, &response,
                client_->short_deadline())) {
    return false;
  }
  *data = response.calibration_data();
  return response.result() == pm::RESULT_OK;
}

bool RemoteFileSystem::SetCalibrationData(const std::string& data) {
  pm::SetCalibrationDataRequest request;
  request.set_calibration_data(data);
  pm::SetCalibrationDataResponse response;
  return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::SetCalibrationData, request,
                    &response, client_->short_deadline());
}

bool RemoteFileSystem::WriteGlobalSettings() {
  pm::WriteGlobalSettingsRequest request;
  pm::WriteGlobalSettingsResponse response;
  return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::WriteGlobalSettings, request,
                    &response, client_->short_deadline());
}

// The callbacks capture the open file and other locals by reference. That holds because RunUpload
// calls them before this function returns.
TransferResult RemoteFileSystem::UploadFile(const std::string& local_path, const Poco::Path& instrument_path,
                                            TransferProgressListener* listener) {
  BinaryFileRead file;
  if (!file.Open(local_path)) return TransferResult::kFailed;
  UploadSteps steps;
  // The resize makes room for Read to write straight into the string. It also satisfies the size
  // check in RunUpload, so a failure is reported through the results of Seek and Read.
  steps.read_chunk = [&](std::uint64_t offset, std::uint32_t length, std::string* chunk) {
    chunk->resize(length);
    return file.Seek(static_cast<std::int32_t>(offset), 0) &&
           file.Read(chunk->data(), static_cast<std::int32_t>(length));
  };
  // Same call and deadline as WriteFile, but it takes the request RunUpload has already built,
  // which spares another copy of the chunk.
  steps.send = [&](const pm::WriteFileRequest& request) {
    pm::WriteFileResponse response;
    return CallStubOk(client_->file_system_service(), &pm::FileSystemService_Stub::WriteFile, request, &response,
                      static_cast<std::int32_t>(client_->long_deadline()));
  };
  // Without a listener both callbacks stay empty and RunUpload skips them.
  if (listener) {
    steps.is_cancelled = [listener] { return listener->IsCancelled(); };
    steps.progress = [listener](std::uint32_t bytes) { listener->Progress(bytes); };
  }
  // An empty file has no chunks and completes without a request. Read and write failures both
  // become kFailed; LastCallOutcome() tells more about a failed write.
  switch (RunUpload(UnixText(instrument_path), static_cast<std::uint64_t>(file.GetSize()), steps)) {
    case UploadOutcome::kComplete: return TransferResult::kComplete;
    case UploadOutcome::kCancelled: return TransferResult::kCancelled;
    default: return TransferResult::kFailed;
  }
}

TransferResult RemoteFileSystem::UploadUpdater(const std::string& local_folder, TransferProgressListener* listener) {
  // Clearing has to come before the first upload, since it would otherwise delete files just sent.
  DeleteFile(Poco::Path(kUpdaterFolder, Poco::Path::PATH_UNIX), true);
  // Poco reports trouble with the local folder, such as one that does not exist, by throwing; that
  // becomes kFailed here.
  try {
    for (Poco::DirectoryIterator it(local_folder), end; it != end; ++it) {
      // RunUpload asks before each chunk; asking here as well notices a cancellation between
      // entries, also when a file has no chunks.
      if (listener && listener->IsCancelled()) return TransferResult::kCancelled;
      // Subfolders are skipped, so the files directly inside local_folder are what gets uploaded.
      if (it->isDirectory()) continue;
      const TransferResult result =
          UploadFile(it->path(), Poco::Path(UpdaterFilePath(it.name()), Poco::Path::PATH_UNIX), listener);
      // The first file that does not complete ends the upload. Files sent before it stay on the
      // instrument until the folder is cleared again.
      if (result != TransferResult::kComplete) return result;
    }
  } catch (...) {
    return TransferResult::kFailed;
  }
  return TransferResult::kComplete;
}

bool RemoteFileSystem::StartUploadedUpdater(std::string* result_text) {
  // Names the same folder that UploadUpdater fills, so it belongs after an upload that returned
  // kComplete.
  return StartSystemUpdate(Poco::Path(kUpdaterFolder, Poco::Path::PATH_UNIX), result_text);
}

std::uint64_t RemoteFileSystem::ReadUpdatePackageInfo(const std::string& local_folder, std::string* version,
                                                      int* time_estimate, TransferProgressListener* listener) {
  // The leading :: is needed: the plain name would find this member first and call itself without
  // end.
  return ::Oskavel::ReadUpdatePackageInfo(local_folder, version, time_estimate, listener);
}

}  // namespace Oskavel
