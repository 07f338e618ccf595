// Shutdown-time singletons. DeleteAll ends the registry for the whole
// process, so each case runs in a child process of its own.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Thread/DeletedAtShutdown.h"

namespace {

using Oskavel::DeletedAtShutdown;

std::vector<std::string>& DeletionLog() {
  static std::vector<std::string> log;
  return log;
}

class Named : public DeletedAtShutdown {
 public:
  explicit Named(std::string name, bool make_another = false)
      : name_(std::move(name)), make_another_(make_another) {}
  ~Named() override {
    DeletionLog().push_back(name_);
    if (make_another_) new Named(name_ + "'s successor");
  }

 private:
  std::string name_;
  bool make_another_;
};

class DeletedAtShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the child process with 0 when the condition holds, else 1.
[[noreturn]] void ExitWith(bool ok) { std::_Exit(ok ? 0 : 1); }

void DeleteInOrderChild() {
  new Named("first");
  new Named("second", true);
  new Named("third");
  auto* dropped = new Named("dropped");
  delete dropped;  // its owner deleted it: it leaves the registry
  DeletedAtShutdown::DeleteAll();
  const std::vector<std::string> expected = {"dropped", "first", "second", "third", "second's successor"};
  ExitWith(DeletionLog() == expected && DeletedAtShutdown::GetRegistry().objects.empty());
}

void NothingRegisteredChild() {
  DeletedAtShutdown::DeleteAll();
  const bool gone = DeletedAtShutdown::GetRegistry().deleted;
  // Made after DeleteAll: not registered, its owner deletes it.
  auto* late = new Named("late");
  const bool unregistered = DeletedAtShutdown::GetRegistry().objects.empty();
  DeletedAtShutdown::DeleteAll();
  const bool still_alive = DeletionLog().empty();
  delete late;
  ExitWith(gone && unregistered && still_alive && DeletionLog().size() == 1);
}

TEST_F(DeletedAtShutdownTest, DeletesInRegistrationOrderIncludingLateRegistrations) {
  EXPECT_EXIT(DeleteInOrderChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DeletedAtShutdownTest, WithNothingRegisteredOnlyTheRegistryGoes) {
  EXPECT_EXIT(NothingRegisteredChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
