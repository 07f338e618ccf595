#pragma once
// Where the current user's settings and documents live, after the XDG base
// directory and user directory rules.
#include <string>

namespace platform {

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry; empty when neither is known.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
std::string ConfigHome();

// The folder of an application's settings: <config home>/<folder name>, for
// example "Ulda/Vornalith". A folder name that would leave the config home
// ("..", an absolute path) gives an empty text.
std::string PreferencesFolder(const std::string& folder_name);

// The settings file: the application name followed by the suffix, in the
// preferences folder. The name may hold blanks ("Vornalith Mirevant").
std::string PreferencesFile(const std::string& folder_name, const std::string& application_name,
                            const std::string& suffix);

// The user's documents folder: XDG_DOCUMENTS_DIR of <config home>/user-dirs.dirs
// when it names an existing folder, else <home>/Documents.
std::string DocumentsFolder();

}  // namespace platform
