// File types for the current user through shared-mime-info and a desktop entry.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/filetypes/FileTypeRegistration.h"
#include "support/temp_folder.h"

namespace {

// Builds the MIME package and desktop entry as text, installs them under a temporary data folder,
// and checks the result flags against what is on disk. Apart from the atomic write test, the tests
// start from one filled-in registration, so a test changes just the field it is about. The two
// text tests pin the exact wording; the install test then compares the written files with what the
// same text builders return. Installing reports each part in its own flag, so the failure tests
// can tell which parts went through.
platform::FileTypeRegistration Registration() {
  platform::FileTypeRegistration r;
  r.type_id = "vornalithfile";
  r.type_name = "vornalith Librarian File";
  r.extensions = {"vnperf", "vnbackup"};
  r.desktop_id = "vornalith-mirevant";
  r.application_name = "Vornalith Mirevant";
  r.executable = "/opt/vornalith/vornalith-mirevant";
  // The hex escape ends at P, which is no hex digit, so the first byte is 0x89. The content is no
  // real image; it only has to come back byte for byte.
  r.icon_png = "\x89PNG icon bytes";
  return r;
}

TEST(FileTypeRegistration, MimePackageListsEveryExtensionUnderOneType) {
  platform::FileTypeRegistration r = Registration();
  r.extensions.push_back("bad\"ext");  // only letters and digits are registered
  // This would become the pattern "*.*" and claim nearly any file. The expected text has no glob
  // for either added entry, while the two good extensions stay.
  r.extensions.push_back("*");
  // The ampersand has to be escaped before the others or in a single pass: escaping it after "<"
  // would turn "&lt;" into "&amp;lt;".
  r.type_name = "Files <&> \"more\"";
  EXPECT_EQ(platform::MimePackageText(r),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"application/x-vornalithfile\">\n"
            "    <comment>Files &lt;&amp;&gt; &quot;more&quot;</comment>\n"
            "    <icon name=\"vornalithfile\"/>\n"
            "    <glob pattern=\"*.vnperf\"/>\n"
            "    <glob pattern=\"*.vnbackup\"/>\n"
            "  </mime-type>\n</mime-info>\n");
}

TEST(FileTypeRegistration, DesktopEntryQuotesTheProgramsPath) {
  // Two layers of escaping are at work. For the path /x/a\b the quoting gives a\\b, and the string
  // escaping doubles that to four backslashes; the C++ literal doubles them once more to eight.
  const struct {
    std::string executable;
    std::string exec_line;
  } cases[] = {
      {"/opt/vornalith/vornalith-mirevant", "Exec=\"/opt/vornalith/vornalith-mirevant\""},
      {"/home/a b/run", "Exec=\"/home/a b/run\""},
      // ", `, $ and \ are escaped inside the quotes; the backslash once more
      // for the file's own string escaping; % doubled.
      {"/x/\"q\"", "Exec=\"/x/\\\\\"q\\\\\"\""},
      {"/x/$(rm)`id`", "Exec=\"/x/\\\\$(rm)\\\\`id\\\\`\""},
      {"/x/a\\b", "Exec=\"/x/a\\\\\\\\b\""},
      {"/x/100%", "Exec=\"/x/100%%\""},
  };
  for (const auto& c : cases) {
    platform::FileTypeRegistration r = Registration();
    r.executable = c.executable;
    const std::string entry = platform::DesktopEntryText(r, "/icons/v.png");
    // The line breaks on both sides make this match a whole line, so extra text before or after
    // the quoted path fails.
    EXPECT_NE(entry.find("\n" + c.exec_line + "\n"), std::string::npos) << entry;
  }
  platform::FileTypeRegistration r = Registration();
  EXPECT_EQ(platform::DesktopEntryText(r, "/icons/v.png"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vornalith Mirevant\n"
            "Exec=\"/opt/vornalith/vornalith-mirevant\"\nIcon=/icons/v.png\nTerminal=false\n"
            "Categories=AudioVideo;Audio;\n");
  // A line break would start a key of its own: no entry at all.
  r.executable = "/x\nExec=/bin/evil";
  EXPECT_EQ(platform::DesktopEntryText(r, ""), "");
}

TEST(FileTypeRegistration, WritesEveryFileAndRunsTheMimeTool) {
  TempFolder data;
  // The MIME tool has to be found through PATH here, since the database flag and globs2 below
  // depend on it having run.
  const platform::FileTypeRegistrationResult result = platform::RegisterFileTypes(Registration(), data.Path());
  EXPECT_TRUE(result.mime_package_written);
  EXPECT_TRUE(result.desktop_entry_written);
  EXPECT_TRUE(result.icon_written);
  // The package and the icon are named after type_id, the desktop file after desktop_id.
  EXPECT_EQ(ReadWholeFile(data.File("mime/packages/vornalithfile.xml")), platform::MimePackageText(Registration()));
  EXPECT_EQ(ReadWholeFile(data.File("icons/vornalithfile.png")), Registration().icon_png);
  // The expected entry is rebuilt with the installed icon's full path, so Icon= has to point at
  // the copy written under the data folder.
  EXPECT_EQ(ReadWholeFile(data.File("applications/vornalith-mirevant.desktop")),
            platform::DesktopEntryText(Registration(), data.File("icons/vornalithfile.png")));
  // shared-mime-info's tool built the user's database from the package.
  EXPECT_TRUE(result.mime_database_updated);
  // A globs2 line begins with a weight, which the search text leaves out so that its value does
  // not matter.
  EXPECT_NE(ReadWholeFile(data.File("mime/globs2")).find("application/x-vornalithfile:*.vnbackup"),
            std::string::npos);
  // Only the files themselves are left, no temporaries.
  std::vector<std::string> names;
  Poco::File(data.File("mime/packages")).list(names);
  EXPECT_EQ(names, std::vector<std::string>{"vornalithfile.xml"});
}

TEST(FileTypeRegistration, MissingToolsAreHarmless) {
  TempFolder data;
  TempFolder empty;
  // Copied into a string because the setenv below may invalidate the pointer getenv returned. PATH
  // has to be set when the test starts.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", empty.Path().c_str(), 1);
  const platform::FileTypeRegistrationResult result = platform::RegisterFileTypes(Registration(), data.Path());
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(result.mime_package_written);
  EXPECT_TRUE(result.desktop_entry_written);
  // With an empty folder as PATH the tool cannot be found by name, yet the files above are still
  // written: a missing tool costs just the database update.
  EXPECT_FALSE(result.mime_database_updated);
}

TEST(FileTypeRegistration, AnUnwritableFolderWritesNothingAndLeavesNoTemporary) {
  TempFolder data;
  // Files where the folders belong (root would write through permissions).
  { std::ofstream(data.File("mime")) << "in the way"; }
  { std::ofstream(data.File("applications")) << "in the way"; }
  const platform::FileTypeRegistrationResult result = platform::RegisterFileTypes(Registration(), data.Path());
  EXPECT_FALSE(result.mime_package_written);
  EXPECT_FALSE(result.desktop_entry_written);
  EXPECT_FALSE(result.mime_database_updated);
  // Nothing blocks the icons folder, so it is still created. A temporary left beside the blocked
  // targets would show up as a fourth name.
  EXPECT_EQ(data.Names(), (std::vector<std::string>{"applications", "icons", "mime"}));
}

TEST(FileTypeRegistration, AtomicWriteReplacesWholeOrNotAtAll) {
  TempFolder folder;
  const std::string target = folder.File("sub/file.txt");
  // The folder "sub" does not exist yet, so the write has to create it.
  ASSERT_TRUE(platform::WriteFileAtomically(target, "first"));
  ASSERT_TRUE(platform::WriteFileAtomically(target, "second, longer"));
  EXPECT_EQ(ReadWholeFile(target), "second, longer");
  std::vector<std::string> names;
  Poco::File(folder.File("sub")).list(names);
  EXPECT_EQ(names, std::vector<std::string>{"file.txt"});
  // A folder in the target's place: the write fails and leaves it alone.
  ::mkdir(folder.File("sub/taken").c_str(), 0755);
  // A plain file cannot be renamed over a folder. The listing below then proves that the failed
  // write also removed its temporary.
  EXPECT_FALSE(platform::WriteFileAtomically(folder.File("sub/taken"), "x"));
  names.clear();
  Poco::File(folder.File("sub")).list(names);
  // A directory listing comes in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "taken"}));
  // Refused, as it would otherwise land in whatever the working directory happens to be.
  EXPECT_FALSE(platform::WriteFileAtomically("relative", "x"));
}

}  // namespace
