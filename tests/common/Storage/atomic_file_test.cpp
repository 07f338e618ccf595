// Whole-file replacement: the target changes completely or not at all.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Runs `body` in a child process and gives its exit status (-1 when it did
// not exit normally): for what needs another user or mount namespace.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr int kReplaced = 1;
constexpr int kRefused = 2;
constexpr int kCannotTest = 3;

}  // namespace

TEST(AtomicFile, AReadOnlyTargetStaysAsItIs) {
  TempFolder folder;
  const std::string path = folder.File("kept.bin");
  ASSERT_TRUE(ReplaceFileWithBytes(path, "original", false));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);

  // A file the user may not write, in a folder where a rename would work.
  const int as_other_user = InChild([&] {
    if (::geteuid() == 0 && ::setuid(65534) != 0) return kCannotTest;
    return ReplaceFileWithBytes(path, "changed", false) ? kReplaced : kRefused;
  });
  EXPECT_EQ(as_other_user, kRefused);
  EXPECT_EQ(ReadWholeFile(path), "original");

  // A folder on a read-only file system, which not even root may write.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const int read_only_mount = InChild([&] {
    const std::string dir = folder.Path();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return kCannotTest;
    }
    return ReplaceFileWithBytes(path, "changed", false) ? kReplaced : kRefused;
  });
  if (read_only_mount == kCannotTest) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(read_only_mount, kRefused);
  EXPECT_EQ(ReadWholeFile(path), "original");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"kept.bin"});
}
