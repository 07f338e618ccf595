// Where the user's settings and documents are, after the XDG rules.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/preferences/UserFolders.h"
#include "support/temp_folder.h"

namespace {

// Sets environment variables for one test and puts them back after it.
class Environment {
 public:
  // A variable that did not exist before is removed again, not left behind as an empty string.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value.second) ::setenv(name.c_str(), value.first.c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // A null value unsets the variable, which differs from setting it to an empty string.
  void Set(const std::string& name, const char* value) {
    // Only the first change of a name is recorded. A test that sets XDG_CONFIG_HOME four times
    // still gets back the value from before the test, not its own third one.
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = {old ? old : "", old != nullptr};
    }
    if (value != nullptr) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }

 private:
  // Maps a name to its old value and whether it was set at all; the flag tells unset from empty.
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

TEST(UserFolders, ConfigHomeFollowsXdgOnlyWhenAbsolute) {
  Environment env;
  env.Set("HOME", "/home/ann");
  const struct {
    const char* xdg;
    const char* expected;
  } cases[] = {{"/srv/conf", "/srv/conf"}, {nullptr, "/home/ann/.config"}, {"", "/home/ann/.config"},
               {"relative/conf", "/home/ann/.config"}};
  for (const auto& c : cases) {
    env.Set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(platform::ConfigHome(), c.expected) << (c.xdg ? c.xdg : "unset");
  }
}

TEST(UserFolders, PreferencesFileStaysInsideTheConfigHome) {
  Environment env;
  env.Set("XDG_CONFIG_HOME", "/srv/conf");
  EXPECT_EQ(platform::PreferencesFile("Ulda/Vornalith", "Vornalith Mirevant", ".preferences"),
            "/srv/conf/Ulda/Vornalith/Vornalith Mirevant.preferences");
  // In turn: a leading parent step, an absolute path, parent steps further in, an empty component,
  // nothing at all, and a "." component. Each gives an empty string, not a fallback to the config
  // home.
  for (const char* folder : {"../Ulda", "/etc", "Ulda/../..", "Ulda//Vornalith", "", "Ulda/."}) {
    EXPECT_EQ(platform::PreferencesFolder(folder), "") << folder;
  }
  EXPECT_EQ(platform::PreferencesFile("Ulda/Vornalith", "../x", ".preferences"), "");
  EXPECT_EQ(platform::PreferencesFile("Ulda/Vornalith", "", ".preferences"), "");
}

TEST(UserFolders, DocumentsFolderFromTheUserDirectories) {
  TempFolder home;
  // Declared after the folder, so HOME is put back before the folder it names is removed.
  Environment env;
  env.Set("HOME", home.Path().c_str());
  // Unset, so that user-dirs.dirs is looked up in .config below the temporary HOME.
  env.Set("XDG_CONFIG_HOME", nullptr);
  ::mkdir((home.Path() + "/.config").c_str(), 0755);
  ::mkdir((home.Path() + "/Dokumente").c_str(), 0755);
  ::mkdir((home.Path() + "/My \"Docs\"").c_str(), 0755);
  const std::string dirs = home.Path() + "/.config/user-dirs.dirs";
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home.Path() + "/Dokumente"},
      {"  # comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"" + home.Path() + "/Dokumente\"",
       home.Path() + "/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"", home.Path() + "/My \"Docs\""},
      // Folders that do not exist, and forms the file may not hold, fall back.
      {"XDG_DOCUMENTS_DIR=\"$HOME/Missing\"", home.Path() + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEDokumente\"", home.Path() + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"relative\"", home.Path() + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente", home.Path() + "/Documents"},
      {"", home.Path() + "/Documents"},
  };
  for (const auto& c : cases) {
    // The temporary stream truncates the previous case's text and closes at the end of this
    // statement, so the line is on disk before DocumentsFolder reads it.
    std::ofstream(dirs) << c.line << "\n";
    // The fallback folder is never created here, so it is returned without having to exist, unlike
    // a folder named in the file.
    EXPECT_EQ(platform::DocumentsFolder(), c.expected) << c.line;
  }
}

}  // namespace
