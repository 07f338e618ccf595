#pragma once
// The check of a system-update package folder before it is uploaded. The
// folder holds "install.info": a line "VERSION" + one separator + the
// version, a line "TIME_EST" + one separator + the estimated seconds, and one
// line per file of the package, its plain name and its MD5 digest as 32
// lowercase hexadecimal digits, separated by spaces.
#include <cstdint>
#include <string>

namespace Oskavel {

class TransferProgressListener;

inline constexpr char kInstallInfoFileName[] = "install.info";

// The pause after each 131072-byte chunk of the digest pass over a package
// of total bytes: 2000 ms spread over the whole chunks, none below 10 ms.
int UpdatePackagePauseMs(std::uint64_t total);

// The package's total size in bytes when it is valid: every line reads,
// version, time estimate (above 0) and at least one file are given, every
// file is a regular file in the folder and has its digest. Then *version
// and *time_estimate are set and the listener was told the total and the
// progress of the digest pass. 0 for an invalid package, and for a check
// that the listener cancelled (an unchecked package is no valid one).
std::uint64_t ReadUpdatePackageInfo(const std::string& folder, std::string* version, int* time_estimate,
                                    TransferProgressListener* listener);

}  // namespace Oskavel
