// Forgetting the undo history lets go of every action, also of the steps
// juce::UndoManager set aside when an edit followed an undo: actions hold a
// connection's services, which must not outlive it.
#include <memory>

#include <gtest/gtest.h>

#include "common/src/UndoHistory.h"

namespace {

namespace v = Oskavel::Vornalith;

// An edit that holds what an action of a connection would.
struct Holding : juce::UndoableAction {
  explicit Holding(std::shared_ptr<int> held) : held_(std::move(held)) {}
  bool perform() override { return true; }
  bool undo() override { return true; }
  std::shared_ptr<int> held_;
};

TEST(UndoHistory, ForgettingLetsGoOfDoneUndoneAndSetAsideSteps) {
  juce::UndoManager history;
  auto services = std::make_shared<int>(0);
  std::weak_ptr<int> watched = services;
  // Done, then undone, then set aside by a newer edit; a step still to redo.
  history.beginNewTransaction();
  history.perform(new Holding(services));
  history.undo();
  history.beginNewTransaction();
  history.perform(new Holding(services));
  history.beginNewTransaction();
  history.perform(new Holding(services));
  history.undo();
  services.reset();

  history.clearUndoHistory();
  EXPECT_FALSE(watched.expired()) << "the manager lets go of set-aside steps by itself now";
  v::ForgetUndoHistory(history);
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(history.canUndo());
  EXPECT_FALSE(history.canRedo());
  // And it goes on working.
  history.beginNewTransaction();
  history.perform(new Holding(std::make_shared<int>(1)));
  EXPECT_TRUE(history.canUndo());
}

}  // namespace
