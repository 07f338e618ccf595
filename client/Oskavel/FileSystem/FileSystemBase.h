#pragma once
// The instrument's file system as the librarian sees it: folder listings,
// file writes and deletions, synchronising, the system update, and the
// calibration data. Instrument paths are sent as text with "/" separators.
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/Path.h>

namespace Oskavel {

class FileSystemBase {
 public:
  struct FileNode {
    std::string name;
    bool is_folder = false;
    std::vector<FileNode> children;  // filled when the listing recurses
  };

  virtual ~FileSystemBase() = default;

  // Empty when the instrument does not say.
  virtual Poco::Path GetExternalRootPath() = 0;
  // Appends one node per entry of the folder (the list is not cleared).
  virtual bool GetFileList(const Poco::Path& folder, std::vector<FileNode>* nodes, bool recurse) = 0;
  virtual bool Synchronize() = 0;
  virtual bool WriteFile(const Poco::Path& file, std::uint64_t offset, const std::string& bytes) = 0;
  virtual bool DeleteFile(const Poco::Path& path, bool recursive) = 0;
  // *result_text receives the instrument's text whenever it answered.
  virtual bool StartSystemUpdate(const Poco::Path& updater, std::string* result_text) = 0;
  // *data receives the instrument's block whenever it answered.
  virtual bool GetCalibrationData(std::string* data) = 0;
  virtual bool SetCalibrationData(const std::string& data) = 0;
};

}  // namespace Oskavel
