#pragma once
// The emulator's data folder and the confinement of paths that a peer names.
//
// Layout below the data folder:
//   Files/                        the instrument's file system as peers see it
//                                 ("/" of a peer path); holds External/ and,
//                                 once uploaded, Updater/CurrentUpdater/
//   Settings/GlobalSettings.ulda  the stored global settings
//   Settings/Calibration.bin      the calibration block
// Peers reach only Files/: nothing they name can touch the settings, the
// calibration data or anything outside the data folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// The components of a path a peer names ("/" between folder names; a
// leading "/" is the file system's root). None for an unsafe path: a
// component "." or "..", a backslash, a NUL or other control character, a
// component that is not valid UTF-8, too long a path or too deep a one.
// Empty components ("a//b", a trailing "/") are dropped.
std::optional<std::vector<std::string>> SplitPeerPath(std::string_view peer_path);

bool IsValidUtf8(std::string_view text);

class DataFolder {
 public:
  // Creates the layout when it is missing and removes the temporaries a
  // killed run left beside the settings files. Throws std::filesystem's error
  // when the folder cannot be made, and std::runtime_error when "Files" or
  // "Settings" is not a folder of the data folder's own (a symbolic link).
  explicit DataFolder(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path files_root() const { return root_ / "Files"; }
  std::filesystem::path settings_file() const { return root_ / "Settings" / "GlobalSettings.ulda"; }
  std::filesystem::path calibration_file() const { return root_ / "Settings" / "Calibration.bin"; }

  // The host path of a peer path inside files_root(); the root itself for
  // an empty path or "/". None when the path is unsafe or passes through a
  // symbolic link or a file, files_root() itself included. With
  // create_parents the missing folders above the last component are made.
  std::optional<std::filesystem::path> ResolvePeerPath(std::string_view peer_path, bool create_parents) const;

  static constexpr std::size_t kMaxPathBytes = 1024;
  static constexpr std::size_t kMaxComponentBytes = 255;
  // Components of a peer path at most: files lie at most this deep, folders
  // one less, and a listing reaches all of them.
  static constexpr std::size_t kMaxDepth = 16;

 private:
  void RemoveLeftoverTemporaries() const;

  std::filesystem::path root_;
};

}  // namespace emulator
