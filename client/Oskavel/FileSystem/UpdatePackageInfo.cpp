/*
 * Decides whether a folder is a valid update package by reading its install.info and checking the
 * files named there against their digests. The text is parsed line by line into a version, a time
 * estimate and a map of names to digests. A first pass over the map adds up the file sizes. The
 * total sets both the listener's scale and the pause between chunks of the second pass, which
 * computes the digests. The outputs are written between the two passes, so only a nonzero result
 * vouches for them.
 */
#include "Oskavel/FileSystem/UpdatePackageInfo.h"

#include <climits>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include "Oskavel/Storage/FileMd5.h"
#include "Oskavel/Storage/TransferProgressListener.h"

namespace Oskavel {
namespace {

// install.info is a short text; anything longer is no package of ours.
constexpr std::streamsize kMaxInstallInfoBytes = 1 << 20;

// "VERSION=1.0.3", "TIME_EST 120": the key at the start of the line and one
// separator after it. The key alone counts as a key line (without a value).
// A file entry such as "VERSION.txt <digest>" is no key line.
bool IsKeyLine(const std::string& line, std::string_view key) {
  // A line shorter than the key compares unequal here, so reading line[key.size()] below stays in
  // range.
  if (line.compare(0, key.size(), key) != 0) return false;
  if (line.size() == key.size()) return true;
  const char separator = line[key.size()];
  return separator == '=' || separator == ':' || separator == ' ' || separator == '\t';
}

// A file name of the folder itself: nothing that leads elsewhere.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\", 0) == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Reads digits up to the first other character: "120 s" gives 120, and "soon" gives 0, which the
// caller refuses. Clamping after each digit keeps value from overflowing however long the number
// is.
int LeadingNumber(const std::string& text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

bool Cancelled(TransferProgressListener* listener) { return listener && listener->IsCancelled(); }

}  // namespace

// 10 whole chunks give 200 ms each and 200 give 10 ms; 201 give 9, which becomes 0. The early
// return for less than one chunk also avoids dividing by zero.
int UpdatePackagePauseMs(std::uint64_t total) {
  const std::uint64_t chunks = total / static_cast<std::uint64_t>(kFileMd5ChunkBytes);
  if (chunks < 1) return 0;
  const std::uint64_t pause = 2000 / chunks;
  return pause < 10 ? 0 : static_cast<int>(pause);
}

std::uint64_t ReadUpdatePackageInfo(const std::string& folder, std::string* version, int* time_estimate,
                                    TransferProgressListener* listener) {
  try {
    const Poco::Path base = Poco::Path(folder).makeDirectory();
    std::ifstream file(Poco::Path(base, kInstallInfoFileName).toString(), std::ios::binary);
    if (!file) return 0;
    // One byte above the limit, so that an oversized file shows itself in gcount. A shorter file
    // ends in eof and fail, which is normal; only bad means a read error.
    std::string text(static_cast<std::size_t>(kMaxInstallInfoBytes) + 1, '\0');
    file.read(&text[0], kMaxInstallInfoBytes + 1);
    if (file.bad() || file.gcount() > kMaxInstallInfoBytes) return 0;
    text.resize(static_cast<std::size_t>(file.gcount()));

    std::string version_text;
    std::string time_text;
    int estimate = 0;
    std::map<std::string, std::string> digests;  // ascending names
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();

      if (IsKeyLine(line, "VERSION")) {
        // Seven characters of key, one separator and at least one of value: "VERSION=1.0.3" gives
        // "1.0.3". A repeated line replaces the earlier value.
        if (line.size() < 9) return 0;
        version_text = line.substr(8);
      } else if (IsKeyLine(line, "TIME_EST")) {
        if (line.size() < 10) return 0;
        time_text = line.substr(9);
        estimate = LeadingNumber(time_text);
      } else {
        // A blank line has no parts and makes the package invalid, as does a file name containing
        // a space. The newline ending the last entry starts no further line.
        Poco::StringTokenizer parts(line, " ", Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
        if (parts.count() != 2 || parts[1].size() != 32 || !IsPlainName(parts[0])) return 0;
        digests[parts[0]] = parts[1];
      }
    }
    if (version_text.empty() || time_text.empty() || estimate == 0 || digests.empty()) return 0;

    std::uint64_t total = 0;
    for (const auto& [name, digest] : digests) {
      if (Cancelled(listener)) return 0;
      Poco::File entry(Poco::Path(base, name));
      if (!entry.exists() || !entry.isFile()) return 0;
      total += static_cast<std::uint64_t>(entry.getSize());
    }
    // A package of only empty files is refused, since its total would look the same as failure.
    if (total == 0) return 0;
    *version = version_text;
    *time_estimate = estimate;
    if (listener) listener->SetTotalBytes(static_cast<std::int64_t>(total));

    const int pause_ms = UpdatePackagePauseMs(total);
    for (const auto& [name, digest] : digests) {
      if (Cancelled(listener)) return 0;
      Md5Digest computed{};
      if (ComputeFileMd5(Poco::Path(base, name).toString(), &computed, listener, pause_ms) !=
          TransferResult::kComplete) {
        return 0;
      }
      if (Md5ToHex(computed) != digest) return 0;
    }
    return total;
  } catch (...) {
    // Poco reports path and file errors by throwing; here they count as an invalid package.
    return 0;
  }
}

}  // namespace Oskavel
