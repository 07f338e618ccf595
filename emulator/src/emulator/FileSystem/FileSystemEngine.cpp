/*
 * Serves file, settings, calibration and update requests against the data folder. Peer paths pass
 * through ResolvePeerPath first, and what it refuses never reaches the file system calls here.
 * LoadState fills the object tree and the calibration cache at start-up, so it has to run before
 * calibration data is handed out. One mutex guards the cached state and most of the file work; the
 * long package check runs outside it. Results travel in the response, and the returned
 * notifications are empty throughout.
 */
#include "emulator/FileSystem/FileSystemEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "Oskavel/Storage/AtomicFile.h"
#include "emulator/Base/WholeFile.h"
#include "emulator/FileSystem/CalibrationBlock.h"
#include "emulator/FileSystem/GlobalSettingsFile.h"

namespace emulator {
namespace {

namespace fs = std::filesystem;
using UldaProtocolMessage::RESULT_FILE_CONTENT_ERROR;
using UldaProtocolMessage::RESULT_FILE_IO_ERROR;
using UldaProtocolMessage::RESULT_MEMORY_ERROR;
using UldaProtocolMessage::RESULT_NO_OBJECT;
using UldaProtocolMessage::RESULT_OK;
using UldaProtocolMessage::RESULT_WRONG_PARAMETER;
using FileNode = UldaProtocolMessage::GetFileListResponse::FileNode;

constexpr int kMaxDamagedCopies = 1000;

// Keeps a damaged file beside its place: "<name>.damaged", or
// "<name>.damaged.2" and up when earlier ones are still there.
void MoveAside(const fs::path& file) {
  std::error_code ec;
  for (int n = 1; n <= kMaxDamagedCopies; ++n) {
    fs::path aside = fs::path(file).concat(".damaged");
    if (n > 1) aside.concat("." + std::to_string(n));
    // symlink_status sees the link itself, so a dangling link also counts as a taken name. The
    // test matters because rename would replace a file already there.
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(file, aside, ec);
    return;
  }
}

// Lists a folder into nodes, sorted by name. Symbolic links, special files
// and names that are not UTF-8 text are not listed.
QueryResult ListFolder(const fs::path& folder, bool recurse, int depth, std::size_t* budget,
                       google::protobuf::RepeatedPtrField<FileNode>* nodes) {
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;
  // Errors land in ec instead of being thrown. A failed open, step or status query ends the loop,
  // and the check after it turns that into an I/O error, so a half-read folder is never listed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (fs::is_symlink(status) || !IsValidUtf8(name)) continue;
    if (fs::is_directory(status) || fs::is_regular_file(status)) entries.emplace_back(name, fs::is_directory(status));
  }
  if (ec) return RESULT_FILE_IO_ERROR;
  // Directory order is unspecified, so sorting makes the answer repeatable. Pairs compare by name
  // first, byte by byte, and names within one folder are distinct.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_folder] : entries) {
    // The budget is shared by the whole recursion through one pointer, so it limits the total and
    // not one folder. With a budget of 10000, the 10001st node makes the listing fail.
    if (*budget == 0) return RESULT_MEMORY_ERROR;
    --*budget;
    FileNode* node = nodes->Add();
    node->set_name(name);
    node->set_is_folder(is_folder);
    if (is_folder && recurse) {
      // The top folder is listed at depth 1. A subfolder found at the deepest level fails the
      // whole listing, so that the peer doesn't mistake a cut-off tree for a full one.
      if (depth >= FileSystemEngine::kMaxListDepth) return RESULT_MEMORY_ERROR;
      const QueryResult r = ListFolder(folder / name, true, depth + 1, budget, node->mutable_child_node());
      if (r != RESULT_OK) return r;
    }
  }
  return RESULT_OK;
}

QueryResult WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  // There is no O_TRUNC because the bytes before the offset must survive. O_NOFOLLOW makes the
  // open fail when the last path component is a symbolic link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return RESULT_FILE_IO_ERROR;
  struct stat st {};
  QueryResult result = RESULT_OK;
  // The check uses the open descriptor, so it describes the very file that is written below, even
  // if the name is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // In a 10-byte file offset 10 appends and offset 11 is refused. A file just created has size
    // 0, so its first write must start at 0.
    result = RESULT_FILE_IO_ERROR;
  } else if (offset > static_cast<std::uint64_t>(st.st_size)) {
    result = RESULT_WRONG_PARAMETER;  // no holes: a file grows from its end
  } else {
    std::size_t done = 0;
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated and doesn't count as a failure.
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = RESULT_FILE_IO_ERROR;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Cuts off what an earlier, longer file had after this write: 10 bytes at offset 40 of a
    // 100-byte file leave 50 bytes. An empty buffer therefore just shortens the file to the
    // offset.
    if (result == RESULT_OK && ::ftruncate(fd, static_cast<off_t>(offset + bytes.size())) != 0) {
      result = RESULT_FILE_IO_ERROR;
    }
  }
  // close can report a late write error. It counts only when nothing failed before, so the first
  // cause is the one answered.
  if (::close(fd) != 0 && result == RESULT_OK) result = RESULT_FILE_IO_ERROR;
  return result;
}

}  // namespace

// Both arguments are kept by reference and must outlive the engine. Nothing is read from disk
// until LoadState.
FileSystemEngine::FileSystemEngine(const DataFolder& folder, ObjectTree& tree) : folder_(folder), tree_(tree) {}

void FileSystemEngine::LoadState() {
  std::lock_guard lock(mutex_);
  bool intact = true;
  const fs::path settings = folder_.settings_file();
  std::error_code ec;
  // A missing settings file is normal and leaves intact true. One that exists but can't be read,
  // decoded or restored into the tree counts as damaged.
  if (fs::exists(fs::symlink_status(settings, ec))) {
    const auto records = LoadGlobalSettings(settings);
    if (!records || !tree_.RestoreGlobalSettings(*records)) {
      intact = false;
      MoveAside(settings);
    }
  }
  const fs::path calibration = folder_.calibration_file();
  // Noted before the read, because a failed read alone doesn't tell a first start, which is no
  // damage, from an unreadable file.
  const bool present = fs::exists(fs::symlink_status(calibration, ec));
  auto block = ReadWholeFile(calibration, kMaxCalibrationBytes);
  if (block && IsValidCalibrationBlock(*block)) {
    calibration_ = std::move(*block);
  } else {
    if (present) {
      intact = false;
      MoveAside(calibration);
    }
    calibration_ = MakeCalibrationBlock();
    // A unit whose calibration is not kept would hand out another one at
    // every start.
    if (!Oskavel::ReplaceFileWithBytes(calibration.string(), calibration_, false, Oskavel::LinkAtTarget::kReplace)) {
      throw std::runtime_error("Cannot store the calibration data in " + calibration.string());
    }
  }
  stored_state_intact_ = intact;
}

bool FileSystemEngine::stored_state_intact() const {
  std::lock_guard lock(mutex_);
  return stored_state_intact_;
}

Notifications FileSystemEngine::GetExternalRootPath(const UldaProtocolMessage::GetExternalRootPathRequest&,
                                                    UldaProtocolMessage::GetExternalRootPathResponse* response) const {
  response->set_result(RESULT_OK);
  response->set_root_path(kExternalRootPath);
  return {};
}

Notifications FileSystemEngine::GetFileList(const UldaProtocolMessage::GetFileListRequest& request,
                                            UldaProtocolMessage::GetFileListResponse* response) const {
  std::lock_guard lock(mutex_);
  const auto folder = folder_.ResolvePeerPath(request.folder_path(), false);
  std::error_code ec;
  if (!folder) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else if (!fs::exists(fs::symlink_status(*folder, ec))) {
    response->set_result(RESULT_NO_OBJECT);
  } else if (!fs::is_directory(fs::symlink_status(*folder, ec))) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else {
    std::size_t budget = kMaxListedNodes;
    const QueryResult result =
        ListFolder(*folder, request.recurse_directories(), 1, &budget, response->mutable_file_node());
    response->set_result(result);
    // ListFolder adds nodes as it goes, so a failure leaves a partial tree in the response. It is
    // dropped so that an error carries no nodes.
    if (result != RESULT_OK) response->clear_file_node();
  }
  return {};
}

Notifications FileSystemEngine::Synchronize(const UldaProtocolMessage::SynchronizeRequest&,
                                            UldaProtocolMessage::SynchronizeResponse* response) const {
  // WriteFile finishes its system calls before it answers, so there is no queue in this class to
  // wait for.
  response->set_result(RESULT_OK);
  return {};
}

Notifications FileSystemEngine::WriteGlobalSettings(const UldaProtocolMessage::WriteGlobalSettingsRequest&,
                                                    UldaProtocolMessage::WriteGlobalSettingsResponse* response) {
  std::lock_guard lock(mutex_);
  // Capturing and saving happen under one lock, so of two such requests the later capture is also
  // the later file.
  const bool saved = SaveGlobalSettings(folder_.settings_file(), tree_.CaptureGlobalSettings());
  response->set_result(saved ? RESULT_OK : RESULT_FILE_IO_ERROR);
  return {};
}

Notifications FileSystemEngine::WriteFile(const UldaProtocolMessage::WriteFileRequest& request,
                                          UldaProtocolMessage::WriteFileResponse* response) {
  const std::uint64_t offset = request.file_offset_bytes();
  const std::size_t size = request.buffer().size();
  // The offset is tested alone before the sum, so the sum stays at or below 256 MiB + 1 MiB and
  // can't wrap around. A refused request returns before the path is resolved, so it makes no
  // folders.
  if (size > kMaxWriteBytes || offset > kMaxFileBytes || offset + size > kMaxFileBytes) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  std::lock_guard lock(mutex_);
  const auto file = folder_.ResolvePeerPath(request.file_path(), true);
  if (!file || *file == folder_.files_root()) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  response->set_result(WriteAt(*file, offset, request.buffer()));
  return {};
}

Notifications FileSystemEngine::DeleteFile(const UldaProtocolMessage::DeleteFileRequest& request,
                                           UldaProtocolMessage::DeleteFileResponse* response) {
  std::lock_guard lock(mutex_);
  const auto target = folder_.ResolvePeerPath(request.file_path(), false);
  // Both roots are refused before the file system is touched, whether or not the request is
  // recursive.
  if (!target || *target == folder_.files_root() || *target == folder_.files_root() / "External") {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(*target, ec);
  if (!fs::exists(status)) {
    response->set_result(RESULT_OK);
    return {};
  }
  // A link to a folder is no directory under symlink_status, so it takes the other branch and just
  // the link goes.
  if (fs::is_directory(status) && request.recursive()) {
    fs::remove_all(*target, ec);  // removes links inside, never what they point to
  } else {
    fs::remove(*target, ec);  // a folder that is not empty stays
  }
  response->set_result(ec ? RESULT_FILE_IO_ERROR : RESULT_OK);
  return {};
}

Notifications FileSystemEngine::StartSystemUpdate(const UldaProtocolMessage::StartSystemUpdateRequest& request,
                                                  UldaProtocolMessage::StartSystemUpdateResponse* response) {
  // Declared outside the block so that the resolved path outlives the lock, which is held for the
  // resolving alone.
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(mutex_);
    folder = folder_.ResolvePeerPath(request.updater_path(), false);
  }
  std::error_code ec;
  if (!folder || *folder == folder_.files_root()) {
    response->set_result(RESULT_WRONG_PARAMETER);
    response->set_result_string("Invalid updater path");
    return {};
  }
  if (!fs::is_directory(fs::symlink_status(*folder, ec))) {
    response->set_result(RESULT_NO_OBJECT);
    response->set_result_string("No updater found");
    return {};
  }
  // The check reads up to 2 GiB: it runs without the lock. Each file is
  // hashed through one open descriptor, so a package is accepted only when
  // every listed file had its digest when it was read, whatever other
  // requests do meanwhile.
  std::string problem;
  auto package = CheckUpdatePackage(*folder, &problem);
  if (!package) {
    response->set_result(RESULT_FILE_CONTENT_ERROR);
    response->set_result_string("Update rejected: " + problem);
    return {};
  }
  response->set_result(RESULT_OK);
  response->set_result_string("Update " + package->version + " verified");
  // The lock is taken again just to store the result. Of two checks running side by side the one
  // that finishes last is kept, and a rejected package leaves the earlier accepted one in place.
  std::lock_guard lock(mutex_);
  accepted_update_ = std::move(package);
  return {};
}

Notifications FileSystemEngine::GetCalibrationData(const UldaProtocolMessage::GetCalibrationDataRequest&,
                                                   UldaProtocolMessage::GetCalibrationDataResponse* response) const {
  std::lock_guard lock(mutex_);
  response->set_result(RESULT_OK);
  response->set_calibration_data(calibration_);
  return {};
}

Notifications FileSystemEngine::SetCalibrationData(const UldaProtocolMessage::SetCalibrationDataRequest& request,
                                                   UldaProtocolMessage::SetCalibrationDataResponse* response) {
  // This looks at the request alone, so it needs no lock.
  if (!IsValidCalibrationBlock(request.calibration_data())) {
    response->set_result(RESULT_FILE_CONTENT_ERROR);
    return {};
  }
  std::lock_guard lock(mutex_);
  // The file is replaced before the cached copy. If that fails, calibration_ still holds the old
  // block, and the peer is told so by the error.
  if (!Oskavel::ReplaceFileWithBytes(folder_.calibration_file().string(), request.calibration_data(), false,
                                     Oskavel::LinkAtTarget::kReplace)) {
    response->set_result(RESULT_FILE_IO_ERROR);
    return {};
  }
  calibration_ = request.calibration_data();
  response->set_result(RESULT_OK);
  return {};
}

std::optional<UpdatePackage> FileSystemEngine::accepted_update() const {
  // The caller gets a copy made under the lock, so a later update can't change it in use.
  std::lock_guard lock(mutex_);
  return accepted_update_;
}

}  // namespace emulator
