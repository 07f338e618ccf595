/*
 * Works out the user's folders from environment variables, the password database and
 * user-dirs.dirs. HomeFolder and ConfigHome are the base the other functions build on, and an
 * empty text passes up through them as "not known", so callers must test for it before adding a
 * name. Nothing is cached: each call reads the environment again, and no folder is made here.
 */
#include "platform/preferences/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A relative path that stays below its base: no empty, "." or ".." part.
bool IsContainedRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The bound includes the size so that a trailing slash is caught: "a/" sets start to 2, the
  // text's length, and the next pass finds an empty part.
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// The value of one line of user-dirs.dirs: a double-quoted text that is
// either "$HOME/..." or an absolute path; backslash escapes the next
// character. Anything else gives an empty text.
std::string UserDirValue(const std::string& quoted, const std::string& home) {
  if (quoted.size() < 2 || quoted.front() != '"') return {};
  std::string value;
  bool closed = false;
  for (size_t i = 1; i < quoted.size(); ++i) {
    const char c = quoted[i];
    // The escaped character is taken as it is, so a backslash before a quote keeps the quote from
    // closing the value.
    if (c == '\\' && i + 1 < quoted.size()) {
      value += quoted[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value += c;
    }
  }
  if (!closed) return {};
  if (value.rfind("$HOME", 0) == 0) {
    const std::string rest = value.substr(5);
    // Only "$HOME" itself or "$HOME/..." counts: "$HOMEX/a" leaves "X/a" and is refused.
    if (!rest.empty() && rest.front() != '/') return {};
    if (home.empty()) return {};
    return home + rest;
  }
  return value.empty() || value.front() != '/' ? std::string() : value;
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A user without an entry gives 0 with found still null, so both are tested. pw_dir points into
  // buffer and is copied into the returned string before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      IsAbsolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (IsAbsolute(config)) return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : Join(home, ".config");
}

std::string PreferencesFolder(const std::string& folder_name) {
  const std::string base = ConfigHome();
  // Without the test for an empty base, Join would return the bare name, a path relative to the
  // working folder.
  if (base.empty() || !IsContainedRelativePath(folder_name)) return {};
  return Join(base, folder_name);
}

std::string PreferencesFile(const std::string& folder_name, const std::string& application_name,
                            const std::string& suffix) {
  const std::string folder = PreferencesFolder(folder_name);
  const std::string name = application_name + suffix;
  if (folder.empty() || application_name.empty() || name.find('/') != std::string::npos) return {};
  return Join(folder, name);
}

std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  const std::string config = ConfigHome();
  if (!config.empty()) {
    std::ifstream in(Join(config, "user-dirs.dirs"));
    std::string line;
    while (std::getline(in, line)) {
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.compare(first, key.size(), key) != 0) continue;
      const std::string value = UserDirValue(line.substr(first + key.size()), home);
      // A line with an unusable value does not end the search; a later one may still serve.
      if (!value.empty() && IsFolder(value)) return value;
    }
  }
  return home.empty() ? std::string() : Join(home, "Documents");
}

}  // namespace platform
