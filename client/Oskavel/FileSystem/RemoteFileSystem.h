#pragma once
// The instrument's file system as the client reaches it, through the
// file-system service of the client's current session. The client makes one
// when it is made and keeps it for its life; it keeps no state of its own,
// so any thread may call it.
//
// Every request succeeds only when the instrument answered RESULT_OK; a
// failed call (deadline, transport, refused request) is a failure, never an
// exception.
#include <cstdint>
#include <string>
#include <vector>

#include "Oskavel/FileSystem/FileSystemBase.h"
#include "Oskavel/Storage/TransferProgressListener.h"

namespace Oskavel {

class Client;

class RemoteFileSystem : public FileSystemBase {
 public:
  // StartSystemUpdate's own deadline.
  static constexpr std::int32_t kStartSystemUpdateDeadlineMs = 30000;

  // The client (not owned) outlives the file system.
  explicit RemoteFileSystem(Client* client) : client_(client) {}
  ~RemoteFileSystem() override = default;
  RemoteFileSystem(const RemoteFileSystem&) = delete;
  RemoteFileSystem& operator=(const RemoteFileSystem&) = delete;

  // Short deadline unless said otherwise.
  Poco::Path GetExternalRootPath() override;
  bool GetFileList(const Poco::Path& folder, std::vector<FileNode>* nodes, bool recurse) override;
  bool Synchronize() override;
  // Long deadline.
  bool WriteFile(const Poco::Path& file, std::uint64_t offset, const std::string& bytes) override;
  bool DeleteFile(const Poco::Path& path, bool recursive) override;
  // 30000 ms.
  bool StartSystemUpdate(const Poco::Path& updater, std::string* result_text) override;
  bool GetCalibrationData(std::string* data) override;
  bool SetCalibrationData(const std::string& data) override;
  bool WriteGlobalSettings();

  // Sends a local file in WriteFile requests of 131072 bytes at their
  // offsets, asking the listener (may be null) before each and reporting
  // each after it. kCancelled when the listener stopped it, kFailed when the
  // file could not be opened or read or a chunk was not written.
  TransferResult UploadFile(const std::string& local_path, const Poco::Path& instrument_path,
                            TransferProgressListener* listener);
  // Empties "/Updater/CurrentUpdater" (its outcome ignored) and uploads each
  // file of the local folder there under its own name (folders skipped),
  // stopping at the first failure or a cancel.
  TransferResult UploadUpdater(const std::string& local_folder, TransferProgressListener* listener);
  // StartSystemUpdate of "/Updater/CurrentUpdater".
  bool StartUploadedUpdater(std::string* result_text);
  // See ReadUpdatePackageInfo (FileSystem/UpdatePackageInfo.h).
  std::uint64_t ReadUpdatePackageInfo(const std::string& local_folder, std::string* version, int* time_estimate,
                                      TransferProgressListener* listener);

 private:
  Client* client_;
};

}  // namespace Oskavel
