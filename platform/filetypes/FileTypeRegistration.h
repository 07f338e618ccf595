#pragma once
// Registers a program's file types for the current user, the freedesktop way:
// a shared-mime-info package that gives the extensions one MIME type with a
// name and an icon, and a desktop entry that names the program.
#include <string>
#include <vector>

namespace platform {

struct FileTypeRegistration {
  std::string type_id;                  // "vornalithfile": the MIME type is application/x-<type_id>
  std::string type_name;                // the type's name shown by file managers
  std::vector<std::string> extensions;  // without a dot; only letters and digits are registered
  std::string desktop_id;               // the desktop entry's file name without ".desktop"
  std::string application_name;         // the desktop entry's Name
  std::string executable;               // full path of the program
  std::string icon_png;                 // the icon's PNG bytes; empty: no icon
};

// What the registration wrote, for callers that want to tell.
struct FileTypeRegistrationResult {
  bool mime_package_written = false;
  bool desktop_entry_written = false;
  bool icon_written = false;
  bool mime_database_updated = false;  // update-mime-database ran and succeeded
};

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
std::string DataHome();

// The MIME package's text: one type, the name, the icon name, one glob per
// extension. Exposed for tests.
std::string MimePackageText(const FileTypeRegistration& registration);

// The desktop entry's text, with the program's path quoted for the Exec key;
// empty when the path cannot be written safely (a line break, a control
// character). Exposed for tests.
std::string DesktopEntryText(const FileTypeRegistration& registration, const std::string& icon_path);

// Writes, each file to a temporary beside it and renamed over it when
// complete: <data home>/mime/packages/<type_id>.xml, <data home>/icons/<type_id>.png
// and <data home>/applications/<desktop_id>.desktop; then runs
// update-mime-database on <data home>/mime. Every start writes them again,
// whatever they held. A missing tool or an unwritable folder is no error:
// the result only tells what was done. An empty data home means DataHome().
FileTypeRegistrationResult RegisterFileTypes(const FileTypeRegistration& registration,
                                             const std::string& data_home = {});

// Writes the bytes to a temporary file in the target's folder, flushes it and
// renames it over the target; the folders are made as needed. On failure the
// previous file is untouched and no temporary is left.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace platform
