/*
 * Keeps the paths that peers name inside one folder on disk. The constructor fixes the root and
 * prepares the folders below it; after that a peer path is first checked as text by SplitPeerPath,
 * then walked on disk one component at a time by ResolvePeerPath, which refuses symbolic links.
 * Refusals of a peer path come back as an empty optional, while a folder that cannot be set up
 * makes the constructor throw.
 */
#include "emulator/Base/DataFolder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace emulator {

namespace fs = std::filesystem;

// Decodes each character to its code point, since the bit patterns alone would let forbidden forms
// through. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes; C0 80 decodes to 0, below the two-byte
// minimum 0x80, and ED A0 80 to the surrogate 0xD800, so both fail.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte needed is at i + extra, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing beyond the last code point.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<std::vector<std::string>> SplitPeerPath(std::string_view peer_path) {
  if (peer_path.size() > DataFolder::kMaxPathBytes || !IsValidUtf8(peer_path)) return std::nullopt;
  std::vector<std::string> components;
  std::size_t begin = 0;
  // Empty components are skipped: "/a//b/" gives a and b, and an empty path or "/" gives an empty
  // list, not a failure. begin ends one past the size, which stops the loop.
  while (begin <= peer_path.size()) {
    std::size_t end = peer_path.find('/', begin);
    if (end == std::string_view::npos) end = peer_path.size();
    const std::string_view c = peer_path.substr(begin, end - begin);
    begin = end + 1;
    if (c.empty()) continue;
    if (c == "." || c == ".." || c.size() > DataFolder::kMaxComponentBytes) return std::nullopt;
    for (char ch : c) {
      const auto u = static_cast<unsigned char>(ch);
      // A backslash is refused because some platforms take it as a separator, which would let one
      // component stand for several.
      if (u < 0x20 || u == 0x7F || ch == '\\') return std::nullopt;
    }
    components.emplace_back(c);
    if (components.size() > DataFolder::kMaxDepth) return std::nullopt;
  }
  return components;
}

DataFolder::DataFolder(const fs::path& root) {
  fs::create_directories(root);
  // Symbolic links in the folder given to us are ours to follow, once; from
  // here on nothing below the root is followed.
  root_ = fs::canonical(root);
  // The confinement starts at the root: the folders below it are its own,
  // never links out of it.
  for (const fs::path& own : {files_root(), settings_file().parent_path()}) {
    std::error_code ec;
    // symlink_status looks at the entry itself, not at a link's target. This must come before
    // create_directories, which would accept a link to a folder as an existing folder. A missing
    // entry passes and is created below.
    const fs::file_status status = fs::symlink_status(own, ec);
    if (fs::is_symlink(status) || (fs::exists(status) && !fs::is_directory(status))) {
      throw std::runtime_error(own.string() + " is not a folder of the data folder's own (a link or a file); "
                               "move it away to start");
    }
  }
  fs::create_directories(files_root() / "External");
  fs::create_directories(settings_file().parent_path());
  RemoveLeftoverTemporaries();
}

void DataFolder::RemoveLeftoverTemporaries() const {
  // A run killed while it replaced a settings file leaves the temporary it
  // wrote: "." + the file's name + "." + 16 hexadecimal digits.
  const fs::path folder = settings_file().parent_path();
  std::vector<std::string> prefixes;
  for (const fs::path& file : {settings_file(), calibration_file()}) prefixes.push_back("." + file.filename().string() + ".");
  std::error_code ec;
  // Collected first and removed after the loop, so that the folder does not change while it is
  // being iterated. Errors are ignored: a leftover that stays does not stop the start.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto& prefix : prefixes) {
      // The exact length matters as well as the prefix: a name with 15 or 17 characters after it
      // is kept.
      if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) continue;
      const bool hex = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
      if (hex && it->is_regular_file(ec)) leftovers.push_back(it->path());
    }
  }
  for (const auto& path : leftovers) fs::remove(path, ec);
}

// An empty component list yields the files root itself. The result need not exist: a missing last
// component is never created here, and without create_parents missing parents are passed over too.
// With it, parents made before a later refusal remain.
std::optional<fs::path> DataFolder::ResolvePeerPath(std::string_view peer_path, bool create_parents) const {
  const auto components = SplitPeerPath(peer_path);
  if (!components) return std::nullopt;
  fs::path at = files_root();
  std::error_code root_ec;
  if (!fs::is_directory(fs::symlink_status(at, root_ec))) return std::nullopt;  // replaced by a link meanwhile
  for (std::size_t i = 0; i < components->size(); ++i) {
    at /= (*components)[i];
    const bool last = i + 1 == components->size();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(at, ec);
    // Applies to the last component as well, so the caller is not handed a path whose final entry
    // was a link when checked.
    if (fs::is_symlink(status)) return std::nullopt;
    if (fs::exists(status)) {
      if (!last && !fs::is_directory(status)) return std::nullopt;
      continue;
    }
    if (!last && create_parents) {
      // create_directory also returns false without an error when the folder already exists, for
      // instance made by someone else since the check; only a real error refuses the path.
      if (!fs::create_directory(at, ec) && ec) return std::nullopt;
    }
  }
  return at;
}

}  // namespace emulator
