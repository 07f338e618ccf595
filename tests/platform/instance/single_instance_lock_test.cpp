// One running copy per user.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/instance/SingleInstanceLock.h"
#include "support/temp_folder.h"

namespace {

// Takes the lock in fresh runtime and config folders, named through the XDG variables, so a copy
// of the program that is really running cannot disturb the tests. The lock is contested by a
// second object in this process and by a forked child, then tried under another program name.
// TearDown unsets the variables instead of restoring earlier values, so later tests in this
// process find them unset.
class SingleInstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  TempFolder runtime_, config_;
};

TEST_F(SingleInstanceLockTest, TheSecondHolderIsRefusedUntilTheFirstLetsGo) {
  platform::SingleInstanceLock first, second;
  ASSERT_TRUE(first.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(first.Path(), runtime_.Path() + "/Vornalith Mirevant.lock");
  EXPECT_TRUE(first.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));  // already held
  EXPECT_FALSE(second.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));
  EXPECT_FALSE(second.IsHeld());

  // Another process is refused as well.
  const pid_t child = ::fork();
  // The child must leave through _exit: a normal return would run the destructors of the copied
  // fixture and delete the parent's temporary folders.
  if (child == 0) {
    platform::SingleInstanceLock other;
    ::_exit(other.Acquire("Vornalith Mirevant", "Ulda/Vornalith") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);

  first.Release();
  EXPECT_TRUE(second.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));
  // Another program's name is another lock.
  platform::SingleInstanceLock other_program;
  EXPECT_TRUE(other_program.Acquire("Other", "Ulda/Vornalith"));
}

TEST_F(SingleInstanceLockTest, WithoutARuntimeFolderTheLockLivesWithThePreferences) {
  ::unsetenv("XDG_RUNTIME_DIR");
  platform::SingleInstanceLock lock;
  // Ulda/Vornalith is not created beforehand, so Acquire has to make the missing folders.
  ASSERT_TRUE(lock.Acquire("Vornalith Mirevant", "Ulda/Vornalith"));
  EXPECT_EQ(lock.Path(), config_.Path() + "/Ulda/Vornalith/Vornalith Mirevant.lock");
  EXPECT_TRUE(lock.IsHeld());
}

}  // namespace
