// Whole-file replacement: the target changes completely or not at all.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

using Oskavel::CodedStreamOutput;
using Oskavel::ReplaceFile;
using Oskavel::ReplaceFileWithBytes;

TEST(AtomicFile, ReplacesWholeKeepingThePermissionsOrChangesNothing) {
  TempFolder folder;
  const std::string path = folder.File("a/b/data.bin");
  EXPECT_FALSE(ReplaceFileWithBytes(path, "first", false));  // no parent folder
  ASSERT_TRUE(ReplaceFileWithBytes(path, "first", true));
  EXPECT_EQ(ReadWholeFile(path), "first");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(ReplaceFileWithBytes(path, "second", false));
  EXPECT_EQ(ReadWholeFile(path), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string sub = folder.File("a/b");
  // A writer that gives up, and a disk that fills up, change nothing.
  EXPECT_FALSE(ReplaceFile(path, [](CodedStreamOutput& out) {
    out.WriteRaw("third", 5);
    return false;
  }, false));
  {
    FileSizeLimit full(4);
    EXPECT_FALSE(ReplaceFileWithBytes(path, "third", false));
    EXPECT_FALSE(ReplaceFileWithBytes(folder.File("a/b/new.bin"), "third", false));
  }
  EXPECT_EQ(ReadWholeFile(path), "second");
  std::vector<std::string> names;
  Poco::File(sub).list(names);
  EXPECT_EQ(names, std::vector<std::string>{"data.bin"});  // no temporary, no new file
}
