#pragma once
// Checking an uploaded system update. The emulator never runs anything a
// peer uploads: it checks the package and records what it would install.
//
// A package is a folder with "install.info": a line that starts with
// "VERSION" and one separator ('=', ':', space or tab), the version from the
// line's ninth character on; a line that starts with "TIME_EST" and one
// separator, the estimated seconds from its tenth character on; and one line
// per file of the package: its name, a space and its MD5 digest as 32
// lowercase hexadecimal digits, each name listed once. Every listed file must
// be in the folder, a plain file, with that digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

struct UpdatePackage {
  std::string version;
  std::int32_t time_estimate_seconds = 0;
  std::vector<std::string> files;
  std::uint64_t total_bytes = 0;
};

// The package, or none with the reason in *problem.
std::optional<UpdatePackage> CheckUpdatePackage(const std::filesystem::path& folder, std::string* problem);

inline constexpr std::size_t kMaxInstallInfoBytes = 64 * 1024;
inline constexpr std::size_t kMaxUpdateFiles = 1000;
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 31;

}  // namespace emulator
