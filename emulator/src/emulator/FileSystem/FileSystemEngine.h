#pragma once
// The instrument's file system service: the files peers may read and write
// (confined to the data folder's Files/), the stored global settings, the
// calibration data and the check of an uploaded system update.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "API/Message/FileSystemMessages.pb.h"
#include "emulator/Base/DataFolder.h"
#include "emulator/FileSystem/UpdatePackage.h"
#include "emulator/Base/NotificationBuilders.h"
#include "emulator/ObjectTree/ObjectTree.h"

namespace emulator {

class FileSystemEngine {
 public:
  FileSystemEngine(const DataFolder& folder, ObjectTree& tree);

  // Start-up: the stored global settings go into the object tree and the
  // calibration block is read (made and stored on the very first start). A
  // damaged file is moved aside (".damaged", then ".damaged.2" and up, so
  // earlier ones stay) and the instrument starts from its defaults, or with
  // a new calibration block (see stored_state_intact()). A new calibration
  // block that cannot be stored stops the start: std::runtime_error.
  void LoadState();
  // False when LoadState found either file damaged.
  bool stored_state_intact() const;

  // FileSystemService. A path that is unsafe or leaves Files/ gives
  // RESULT_WRONG_PARAMETER; a path that names nothing RESULT_NO_OBJECT.
  Notifications GetExternalRootPath(const UldaProtocolMessage::GetExternalRootPathRequest& request,
                                    UldaProtocolMessage::GetExternalRootPathResponse* response) const;
  Notifications GetFileList(const UldaProtocolMessage::GetFileListRequest& request,
                            UldaProtocolMessage::GetFileListResponse* response) const;
  Notifications Synchronize(const UldaProtocolMessage::SynchronizeRequest& request,
                            UldaProtocolMessage::SynchronizeResponse* response) const;
  Notifications WriteGlobalSettings(const UldaProtocolMessage::WriteGlobalSettingsRequest& request,
                                    UldaProtocolMessage::WriteGlobalSettingsResponse* response);
  // Writes the buffer at the offset (at most the file's present size) and
  // ends the file right after it, making missing folders on the way.
  Notifications WriteFile(const UldaProtocolMessage::WriteFileRequest& request,
                          UldaProtocolMessage::WriteFileResponse* response);
  // A path that names nothing is already deleted: RESULT_OK. The root and
  // the external root are never deleted.
  Notifications DeleteFile(const UldaProtocolMessage::DeleteFileRequest& request,
                           UldaProtocolMessage::DeleteFileResponse* response);
  // Checks the package and records it; nothing of it is ever run. The check
  // (reading the whole package) holds no lock, and the operation publishes
  // nothing, so it may run beside any other request.
  Notifications StartSystemUpdate(const UldaProtocolMessage::StartSystemUpdateRequest& request,
                                  UldaProtocolMessage::StartSystemUpdateResponse* response);
  Notifications GetCalibrationData(const UldaProtocolMessage::GetCalibrationDataRequest& request,
                                   UldaProtocolMessage::GetCalibrationDataResponse* response) const;
  // Takes only a complete, undamaged calibration block
  // (RESULT_FILE_CONTENT_ERROR otherwise, keeping the present one).
  Notifications SetCalibrationData(const UldaProtocolMessage::SetCalibrationDataRequest& request,
                                   UldaProtocolMessage::SetCalibrationDataResponse* response);

  // The last update package that StartSystemUpdate accepted.
  std::optional<UpdatePackage> accepted_update() const;

  static constexpr char kExternalRootPath[] = "/External";
  static constexpr std::size_t kMaxWriteBytes = 1 << 20;             // per WriteFile request
  static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;  // per file
  static constexpr std::size_t kMaxListedNodes = 10000;
  // The depth a peer path may have is the depth a listing reaches.
  static constexpr int kMaxListDepth = static_cast<int>(DataFolder::kMaxDepth);

 private:
  const DataFolder& folder_;
  ObjectTree& tree_;
  mutable std::mutex mutex_;
  std::string calibration_;
  std::optional<UpdatePackage> accepted_update_;
  bool stored_state_intact_ = true;
};

}  // namespace emulator
