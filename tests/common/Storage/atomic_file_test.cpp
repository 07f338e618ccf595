// Whole-file replacement: the target changes completely or not at all.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <regex>

#include <gtest/gtest.h>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileSystemCalls.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

using Oskavel::CodedStreamOutput;
using Oskavel::LinkAtTarget;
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

// Every name a folder takes can be saved: the temporary file's name is cut
// to fit beside it, never inside a UTF-8 character.
TEST(AtomicFile, EveryNameTheFolderTakesCanBeWritten) {
  TempFolder folder;
  const std::string e_acute = "\xC3\xA9";     // 2 bytes
  const std::string euro = "\xE2\x82\xAC";    // 3 bytes
  const struct {
    const char* what;
    std::string name;
    bool written;
  } cases[] = {
      {"200 bytes", std::string(200, 'a'), true},
      {"237 bytes, whose temporary just fits", std::string(237, 'b'), true},
      {"238 bytes", std::string(238, 'c'), true},
      {"240 bytes", std::string(231, 'd') + ".vnbackup", true},
      {"255 bytes, the longest", std::string(255, 'e'), true},
      {"255 bytes of 2-byte characters and one", std::string(1, 'f') + [&] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += e_acute;
         return s;
       }(), true},
      {"255 bytes of 3-byte characters", [&] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += euro;
         return s;
       }(), true},
      {"256 bytes, longer than the folder takes", std::string(256, 'g'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.File(c.name);
    EXPECT_EQ(ReplaceFileWithBytes(path, "content", false), c.written);
    if (c.written) {
      EXPECT_EQ(ReadWholeFile(path), "content");
      // Written again: the file is replaced as a short name's would be.
      EXPECT_TRUE(ReplaceFileWithBytes(path, "again", false));
      EXPECT_EQ(ReadWholeFile(path), "again");
      EXPECT_EQ(folder.Names(), std::vector<std::string>{c.name});
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    EXPECT_TRUE(folder.Names().empty());  // no temporary left behind
  }
}

// Saving over a symbolic link writes where it leads: the file it names is
// replaced whole in its own folder (keeping its permissions), and the link
// stays. A store that confines its paths replaces the link itself.
TEST(AtomicFile, SavingOverALinkReplacesTheFileItNames) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.File("links").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(folder.File("files").c_str(), 0777), 0);
  const std::string real = folder.File("files/real.vnbackup");
  const auto names = [&](const char* sub) {
    std::vector<std::string> list;
    Poco::File(folder.File(sub)).list(list);
    std::sort(list.begin(), list.end());
    return list;
  };
  const auto is_link = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link -> where it leads
    std::string saved_at;
  } cases[] = {
      {"a relative link", {{"links/latest.vnbackup", "../files/real.vnbackup"}}, "links/latest.vnbackup"},
      {"an absolute link", {{"links/latest.vnbackup", real}}, "links/latest.vnbackup"},
      {"a link to a link", {{"links/latest.vnbackup", "second"}, {"links/second", "../files/real.vnbackup"}},
       "links/latest.vnbackup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ReplaceFileWithBytes(real, "earlier", false));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    for (const auto& [link, to] : c.links) ASSERT_EQ(::symlink(to.c_str(), folder.File(link).c_str()), 0);

    ASSERT_TRUE(ReplaceFileWithBytes(folder.File(c.saved_at), "saved", false));
    EXPECT_EQ(ReadWholeFile(real), "saved");
    for (const auto& [link, to] : c.links) EXPECT_TRUE(is_link(folder.File(link))) << link;
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names("files"), std::vector<std::string>{"real.vnbackup"});
    for (const auto& [link, to] : c.links) ASSERT_EQ(::unlink(folder.File(link).c_str()), 0);
    EXPECT_TRUE(names("links").empty());
  }

  // A link to nothing yet: the file is made where it leads.
  ASSERT_EQ(::unlink(real.c_str()), 0);
  const std::string link = folder.File("links/latest.vnbackup");
  ASSERT_EQ(::symlink("../files/real.vnbackup", link.c_str()), 0);
  ASSERT_TRUE(ReplaceFileWithBytes(link, "new", false));
  EXPECT_EQ(ReadWholeFile(real), "new");
  EXPECT_TRUE(is_link(link));

  // Replacing the link itself leaves the file it named alone.
  ASSERT_TRUE(ReplaceFileWithBytes(link, "own", false, LinkAtTarget::kReplace));
  EXPECT_FALSE(is_link(link));
  EXPECT_EQ(ReadWholeFile(link), "own");
  EXPECT_EQ(ReadWholeFile(real), "new");

  // Links that lead round in a circle: nothing is written.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", folder.File("links/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", folder.File("links/loop-b").c_str()), 0);
  EXPECT_FALSE(ReplaceFileWithBytes(folder.File("links/loop-a"), "lost", false));
  EXPECT_EQ(names("links"), (std::vector<std::string>{"loop-a", "loop-b"}));
  EXPECT_EQ(names("files"), std::vector<std::string>{"real.vnbackup"});
}

namespace {

// The system calls of whole-file replacement, watched: each call is noted
// with the name of what it works on ("temporary" for the temporary file,
// "folder" for the target's folder), and the one named in `fail` fails.
struct Watch {
  std::string folder;
  std::string fail;
  std::vector<std::string> calls;
};
Watch* g_watch = nullptr;

std::string NameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == g_watch->folder) return "folder";
  const std::string name = p.substr(p.rfind('/') + 1);
  static const std::regex temporary(R"(\..*\.[0-9a-f]{16})");
  return std::regex_match(name, temporary) ? "temporary" : name;
}
std::string NameOfDescriptor(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 ? NameOf(std::string(target, static_cast<std::size_t>(n))) : "?";
}
// Notes the call; true when it is to fail.
bool Note(const std::string& call, const std::string& what) {
  g_watch->calls.push_back(call + " " + what);
  if (g_watch->fail != call + " " + what) return false;
  errno = EIO;
  return true;
}

int WatchedOpen(const char* path, int flags, mode_t mode) {
  return Note("open", NameOf(path)) ? -1 : ::open(path, flags, mode);
}
int WatchedFchmod(int fd, mode_t mode) { return Note("fchmod", NameOfDescriptor(fd)) ? -1 : ::fchmod(fd, mode); }
int WatchedFsync(int fd) { return Note("fsync", NameOfDescriptor(fd)) ? -1 : ::fsync(fd); }
int WatchedClose(int fd) {
  const bool fail = Note("close", NameOfDescriptor(fd));
  const int closed = ::close(fd);  // a failed close lets go of the descriptor too
  if (fail) errno = EIO;
  return fail ? -1 : closed;
}
int WatchedRename(const char* from, const char* to) {
  return Note("rename", NameOf(from) + " " + NameOf(to)) ? -1 : ::rename(from, to);
}
int WatchedUnlink(const char* path) { return Note("unlink", NameOf(path)) ? -1 : ::unlink(path); }

const Oskavel::FileSystemCalls kWatched = {WatchedOpen,  WatchedFchmod, WatchedFsync,
                                            WatchedClose, WatchedRename, WatchedUnlink};

// Replaces data.bin in a fresh folder with the calls watched.
struct WatchedReplace {
  TempFolder folder;
  Watch watch;
  bool replaced = false;

  explicit WatchedReplace(const std::string& fail) {
    const std::string path = folder.File("data.bin");
    EXPECT_TRUE(ReplaceFileWithBytes(path, "earlier", false));
    watch.folder = folder.Path();
    while (watch.folder.size() > 1 && watch.folder.back() == '/') watch.folder.pop_back();
    watch.fail = fail;
    g_watch = &watch;
    {
      Oskavel::ScopedFileSystemCalls calls(kWatched);
      replaced = ReplaceFileWithBytes(path, "new content", false);
    }
    g_watch = nullptr;
  }
};

}  // namespace

// The new content reaches the disk before it takes the target's name, and
// the name change reaches it after: a crash at any point leaves the earlier
// file or the whole new one.
TEST(AtomicFile, TheDataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  WatchedReplace run("");
  EXPECT_TRUE(run.replaced);
  EXPECT_EQ(ReadWholeFile(run.folder.File("data.bin")), "new content");
  EXPECT_EQ(run.watch.calls, (std::vector<std::string>{
                                 "open temporary", "fchmod temporary", "fsync temporary", "close temporary",
                                 "rename temporary data.bin", "open folder", "fsync folder", "close folder"}));
}

// Any call on the way to the rename that fails: the replacement reports it,
// the temporary file goes, the target stays as it was.
TEST(AtomicFile, AFailingSystemCallLeavesTheTargetAndNoTemporary) {
  for (const char* fail : {"open temporary", "fchmod temporary", "fsync temporary", "close temporary",
                           "rename temporary data.bin"}) {
    SCOPED_TRACE(fail);
    WatchedReplace run(fail);
    EXPECT_FALSE(run.replaced);
    EXPECT_EQ(ReadWholeFile(run.folder.File("data.bin")), "earlier");
    EXPECT_EQ(run.folder.Names(), std::vector<std::string>{"data.bin"});
    const auto& calls = run.watch.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rename temporary data.bin"),
              std::string(fail).rfind("rename", 0) == 0 ? 1 : 0);
  }
  // Once the new file has its name, a folder that cannot be synced loses
  // nothing written: the replacement stands.
  for (const char* fail : {"open folder", "fsync folder"}) {
    SCOPED_TRACE(fail);
    WatchedReplace run(fail);
    EXPECT_TRUE(run.replaced);
    EXPECT_EQ(ReadWholeFile(run.folder.File("data.bin")), "new content");
    EXPECT_EQ(run.folder.Names(), std::vector<std::string>{"data.bin"});
  }
}
