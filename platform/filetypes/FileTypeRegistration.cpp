/*
 * Turns one registration into a MIME package, an icon and a desktop entry under the user's data
 * folder. RegisterFileTypes drives the rest: two builders return finished text, and
 * WriteFileAtomically puts each file in place. The order matters, because the icon's outcome
 * decides whether the desktop entry gets an Icon line, and the package must be on disk before
 * update-mime-database runs. Failures show as false fields in the result, and one failed file does
 * not stop the others.
 */
#include "platform/filetypes/FileTypeRegistration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/preferences/UserFolders.h"
#include "platform/shell/ProcessLauncher.h"

namespace platform {
namespace {

// Makes each prefix in turn: the search starts at 1 to step over a leading slash, so "/a/b" makes
// "/a" and then "/a/b". An existing folder is no failure.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool IsPlainName(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return text != "." && text != "..";
}

// Extensions go into the glob pattern without escaping, so this check keeps quotes and wildcards
// out of it.
bool IsAlphanumeric(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

bool HasControlCharacter(const std::string& text) {
  // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would then
  // count as below 0x20.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A desktop entry's string value: backslash is the escape character.
std::string DesktopString(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// One argument of an Exec key: always double-quoted; inside the quotes the
// characters ", `, $ and \ are escaped with a backslash, and % is doubled.
std::string ExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The entry's string escaping comes on top of the quoting, so a "$" leaves here as two
  // backslashes and "$", and one backslash as four.
  return DesktopString(quoted);
}

std::string MimeType(const FileTypeRegistration& registration) { return "application/x-" + registration.type_id; }

}  // namespace

std::string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string MimePackageText(const FileTypeRegistration& registration) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  text += "  <mime-type type=\"" + XmlEscape(MimeType(registration)) + "\">\n";
  text += "    <comment>" + XmlEscape(registration.type_name) + "</comment>\n";
  if (!registration.icon_png.empty()) text += "    <icon name=\"" + XmlEscape(registration.type_id) + "\"/>\n";
  for (const std::string& extension : registration.extensions) {
    if (IsAlphanumeric(extension)) text += "    <glob pattern=\"*." + extension + "\"/>\n";
  }
  text += "  </mime-type>\n</mime-info>\n";
  return text;
}

std::string DesktopEntryText(const FileTypeRegistration& registration, const std::string& icon_path) {
  // Keys end at the line break, so one inside a value would begin a new key. The empty text tells
  // RegisterFileTypes to write no entry.
  if (registration.executable.empty() || HasControlCharacter(registration.executable) ||
      HasControlCharacter(registration.application_name) || HasControlCharacter(icon_path)) {
    return {};
  }
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + DesktopString(registration.application_name) + "\n";
  text += "Exec=" + ExecArgument(registration.executable) + "\n";
  if (!icon_path.empty()) text += "Icon=" + DesktopString(icon_path) + "\n";
  text += "Terminal=false\nCategories=AudioVideo;Audio;\n";
  return text;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  const std::string folder = path.substr(0, slash);
  if (!folder.empty() && !MakeFolders(folder)) return false;

  std::random_device seed;
  std::mt19937_64 random(seed());
  std::string temporary;
  int fd = -1;
  // O_EXCL refuses a name already in use; just that case tries another number, at most 16 times in
  // all. The temporary sits in the target's folder because rename cannot cross file systems.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = folder + "/." + path.substr(slash + 1) + "." + std::to_string(random());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  // One write may take fewer bytes than asked: after 6 of 10, done is 6 and the next call offers
  // the last 4.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the name does not come to stand for a file
  // whose bytes are still unwritten.
  ok = ok && ::fsync(fd) == 0;
  // The close stands first in the condition so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

FileTypeRegistrationResult RegisterFileTypes(const FileTypeRegistration& registration, const std::string& data_home) {
  FileTypeRegistrationResult result;
  const std::string data = data_home.empty() ? DataHome() : data_home;
  // The type id becomes part of file names, so it is checked before anything is written.
  if (data.empty() || data.front() != '/' || !IsPlainName(registration.type_id)) return result;

  std::string icon_path;
  if (!registration.icon_png.empty()) {
    icon_path = data + "/icons/" + registration.type_id + ".png";
    result.icon_written = WriteFileAtomically(icon_path, registration.icon_png);
    // An empty path makes DesktopEntryText leave out the Icon line instead of naming an icon that
    // was not written.
    if (!result.icon_written) icon_path.clear();
  }

  result.mime_package_written =
      WriteFileAtomically(data + "/mime/packages/" + registration.type_id + ".xml", MimePackageText(registration));
  if (result.mime_package_written) {
    result.mime_database_updated = RunProgram({"update-mime-database", data + "/mime"}) == 0;
  }

  if (IsPlainName(registration.desktop_id)) {
    const std::string entry = DesktopEntryText(registration, icon_path);
    if (!entry.empty()) {
      result.desktop_entry_written =
          WriteFileAtomically(data + "/applications/" + registration.desktop_id + ".desktop", entry);
    }
  }
  return result;
}

}  // namespace platform
