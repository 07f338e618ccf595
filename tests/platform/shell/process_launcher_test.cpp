// Helper programs start without a shell: every argument arrives as it is.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/ProcessLauncher.h"
#include "support/temp_folder.h"

namespace {

// Waits for a file the helper writes last (renamed into place when complete).
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 5000; ++i) {
    const std::string text = ReadWholeFile(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

TEST(ProcessLauncher, RunProgramGivesTheExitStatus) {
  EXPECT_EQ(platform::RunProgram({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(platform::RunProgram({"true"}), 0);
  EXPECT_EQ(platform::RunProgram({"no-such-program-of-vornalith"}), -1);
  EXPECT_EQ(platform::RunProgram({}), -1);
  EXPECT_FALSE(platform::StartProgram({"no-such-program-of-vornalith"}));
}

TEST(ProcessLauncher, OpenDocumentPassesThePathAsOneArgument) {
  TempFolder folder;
  const std::string record = folder.File("args");
  // The opener prints its argument count and arguments, one per line.
  const std::vector<std::string> opener{
      "sh", "-c", "printf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", record};
  const std::string pwned = folder.File("pwned");
  for (const std::string& path : {folder.File("plain.pdf"), folder.File("a b.pdf"),
                                  folder.File("x; touch " + pwned + ".pdf"), folder.File("$(touch " + pwned + ")"),
                                  folder.File("`touch " + pwned + "` 'q' \"d\".pdf")}) {
    ::unlink(record.c_str());
    ASSERT_TRUE(platform::OpenDocument(path, opener)) << path;
    EXPECT_EQ(WaitForFile(record), "1\n" + path + "\n");
  }
  EXPECT_FALSE(Poco::File(pwned).exists());

  // A relative path that looks like an option is made plainly a path.
  ::unlink(record.c_str());
  ASSERT_TRUE(platform::OpenDocument("--help", opener));
  EXPECT_EQ(WaitForFile(record), "1\n./--help\n");

  EXPECT_FALSE(platform::OpenDocument("", opener));
  EXPECT_FALSE(platform::OpenDocument("/x.pdf", {"no-such-opener-of-vornalith"}));
}

}  // namespace
