// The presenter of work on the instrument, with a panel of the test's own:
// what the instrument hears and in which order, when the wait window shows
// and for how long, busy, the failure's box, cancelling, and that the
// message thread never waits for a worker (nor a worker for it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"
#include "support/alert_boxes.h"
#include "support/gate.h"
#include "support/message_pump.h"
#include "support/private_display.h"

namespace {

namespace v = Oskavel::Vornalith;
using Ms = std::chrono::milliseconds;

using Gate = testsupport::Gate;
using testsupport::AlertMessage;
using testsupport::AlertTitle;
using testsupport::ClickAlertButton;
using testsupport::FindAlertWindow;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// One X server for the process: the wait window and the boxes are windows.
// The process counts as the program does (a standalone application) for the
// framework's X handling: without a window manager some atoms do not exist,
// and only then are the errors that gives handled rather than fatal.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
    try {
      display_ = std::make_unique<testsupport::PrivateDisplay>();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<testsupport::PrivateDisplay> display_;
};
::testing::Environment* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Records what the instrument would hear, in order; the asynchronous pop-up
// is answered when the test says so.
class RecordingPanel : public v::InstrumentPanel, public std::enable_shared_from_this<RecordingPanel> {
 public:
  void PreventActivity(bool prevent) override { Add(std::string("PreventActivity ") + (prevent ? "true" : "false")); }
  void ShowPopupMessage(const std::string& text, std::int32_t time_ms) override {
    Add("ShowPopupMessage '" + text + "' " + std::to_string(time_ms));
  }
  void ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms,
                             std::function<void(bool)> done) override {
    Add("ShowPopupMessage '" + text + "' " + std::to_string(time_ms));
    std::shared_ptr<RecordingPanel> self = shared_from_this();
    std::thread([self, done] {
      self->popup_answer.Wait(Ms(10000));
      self->Add("(pop-up answered)");
      done(true);
    }).detach();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  Gate popup_answer;

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The framework's message thread with a presenter, queues and state of the
// test's own; no application.
class JobPresenterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    panel_->popup_answer.Open();
    presenter_.reset();
    instrument_.reset();
    reaper_.reset();
    // What the queues' ends posted goes before the framework does.
    testsupport::DispatchQueued();
  }

  juce::ScopedJuceInitialiser_GUI juce_;

  // A task whose body waits for the gate (or runs through when it is open).
  v::JobPresenter::Task Task(Gate& gate, v::JobResult result = v::JobResult::Ok()) {
    v::JobPresenter::Task task;
    task.name = "Work";
    task.panel = panel_;
    task.body = [&gate, result](v::JobContext&) {
      gate.Wait();
      return result;
    };
    task.finished = [this](const v::JobResult& r) {
      finished_ = true;
      last_ = r;
    };
    return task;
  }

  bool WaitFinished(int timeout_ms = 5000) { return PumpUntil([&] { return finished_; }, timeout_ms); }

  std::shared_ptr<RecordingPanel> panel_ = std::make_shared<RecordingPanel>();
  v::ApplicationStateModel state_;
  std::unique_ptr<v::JobQueue> reaper_ = std::make_unique<v::JobQueue>("Reaper");
  std::unique_ptr<v::JobQueue> instrument_ = std::make_unique<v::JobQueue>("Instrument", reaper_.get());
  std::unique_ptr<v::JobPresenter> presenter_ = std::make_unique<v::JobPresenter>(state_, *instrument_);
  bool finished_ = false;
  v::JobResult last_;
};

TEST_F(JobPresenterTest, AQuickBodyShowsNoWindowLocksThePanelAndClearsThePopUp) {
  Gate open;
  open.Open();
  presenter_->Run(Task(open));
  EXPECT_TRUE(state_.Get().busy);
  // The body ends long before the 100 ms: the message thread is held until
  // the worker is done, so the window's timer cannot win on a slow machine.
  ASSERT_TRUE(instrument_->WaitIdle(5000));
  bool window_seen = false;
  ASSERT_TRUE(PumpUntil([&] {
    window_seen = window_seen || presenter_->GetWaitWindow() != nullptr;
    return finished_;
  }));
  PumpFor(150);  // past the window's due time
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(presenter_->GetWaitWindow(), nullptr);
  EXPECT_FALSE(state_.Get().busy);
  EXPECT_EQ(panel_->Calls(),
            (std::vector<std::string>{"PreventActivity true", "PreventActivity false", "ShowPopupMessage '' -1"}));
}

// The window opens once the body outlasts 100 ms; the panel is unlocked
// only after the instrument answered the pop-up and the window stood its
// 500 ms, so the instrument never hears "Transferring data" after the unlock.
TEST_F(JobPresenterTest, ASlowBodyShowsTheWindowAndUnlocksOnlyAfterThePopUpsAnswerAndHalfASecond) {
  Gate gate;
  const auto start = std::chrono::steady_clock::now();
  presenter_->Run(Task(gate));
  ASSERT_TRUE(PumpUntil([&] { return presenter_->GetWaitWindow() != nullptr; }));
  EXPECT_EQ(presenter_->GetWaitWindow()->getName(), "Work");
  EXPECT_TRUE(presenter_->GetWaitWindow()->isCurrentlyModal());
  gate.Open();
  // The answer to the pop-up is late: the worker waits for it, not the
  // message thread (which goes on answering meanwhile).
  PumpFor(300);
  EXPECT_EQ(panel_->Calls(),
            (std::vector<std::string>{"PreventActivity true", "ShowPopupMessage 'Transferring data' -1"}));
  EXPECT_NE(presenter_->GetWaitWindow(), nullptr);
  panel_->popup_answer.Open();
  ASSERT_TRUE(WaitFinished());
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(600));
  EXPECT_EQ(presenter_->GetWaitWindow(), nullptr);
  EXPECT_EQ(panel_->Calls(),
            (std::vector<std::string>{"PreventActivity true", "ShowPopupMessage 'Transferring data' -1",
                                      "(pop-up answered)", "PreventActivity false", "ShowPopupMessage '' -1"}));
}

// The body ends after the window's due time but before the message thread
// got round to it: no window, no pop-up after the end.
TEST_F(JobPresenterTest, ABodyThatEndsBeforeALateTimerShowsNoWindow) {
  Gate open;
  open.Open();
  presenter_->Run(Task(open));
  ASSERT_TRUE(instrument_->WaitIdle(5000));
  std::this_thread::sleep_for(Ms(150));  // the message thread holds on past the due time
  bool window_seen = false;
  ASSERT_TRUE(PumpUntil([&] {
    window_seen = window_seen || presenter_->GetWaitWindow() != nullptr;
    return finished_;
  }));
  PumpFor(50);
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(panel_->Calls().size(), 3u);
}

TEST_F(JobPresenterTest, AFailureIsToldInItsBoxWithWhyWhereAllowed) {
  Gate open;
  open.Open();
  v::JobResult failure = v::JobResult::Failed("Delete Error", "Failed to delete", true);
  failure.why = Oskavel::CallOutcome::Make(Oskavel::CallOutcome::kDeadline, 0, "the instrument did not answer in time");
  presenter_->Run(Task(open, failure));
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(last_.ok);
  EXPECT_FALSE(state_.Get().busy);
  juce::AlertWindow* alert = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (alert = FindAlertWindow()) != nullptr; }));
  EXPECT_EQ(AlertTitle(*alert), "Delete Error");
  EXPECT_EQ(AlertMessage(*alert), "Failed to delete\n(the instrument did not answer in time)");
  ASSERT_TRUE(ClickAlertButton("OK"));

  // Without leave to add why, the text stands alone; a quiet failure shows nothing.
  finished_ = false;
  failure.show_why = false;
  presenter_->Run(Task(open, failure));
  ASSERT_TRUE(WaitFinished());
  ASSERT_TRUE(PumpUntil([&] { return (alert = FindAlertWindow()) != nullptr; }));
  EXPECT_EQ(AlertMessage(*alert), "Failed to delete");
  ASSERT_TRUE(ClickAlertButton("OK"));
  finished_ = false;
  presenter_->Run(Task(open, v::JobResult::Quiet()));
  ASSERT_TRUE(WaitFinished());
  PumpFor(50);
  EXPECT_EQ(FindAlertWindow(), nullptr);
}

// Two runs queued one after the other: the program stays busy until the
// last has ended, not only the first.
TEST_F(JobPresenterTest, TheProgramStaysBusyUntilTheLastQueuedRunHasEnded) {
  Gate first_gate;
  Gate second_gate;
  int finished = 0;
  bool busy_after_first = false;
  v::JobPresenter::Task first = Task(first_gate);
  first.finished = [&](const v::JobResult&) {
    ++finished;
    busy_after_first = state_.Get().busy;
  };
  v::JobPresenter::Task second = Task(second_gate);
  second.finished = [&](const v::JobResult&) { ++finished; };
  presenter_->Run(first);
  presenter_->Run(second);
  EXPECT_TRUE(state_.Get().busy);
  first_gate.Open();
  panel_->popup_answer.Open();
  ASSERT_TRUE(PumpUntil([&] { return finished == 1; }, 30000));
  EXPECT_TRUE(busy_after_first);
  EXPECT_TRUE(state_.Get().busy);
  EXPECT_TRUE(presenter_->IsRunning());
  second_gate.Open();
  ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 30000));
  EXPECT_FALSE(state_.Get().busy);
  EXPECT_FALSE(presenter_->IsRunning());
}

// Cancelling waits for nothing: the running body is told, the queued one
// never runs, and both still unlock the panel and finish.
TEST_F(JobPresenterTest, CancellingWaitsForNothingAndEveryTaskStillFinishes) {
  Gate gate;
  std::atomic<bool> running_saw_cancel{false};
  std::atomic<bool> second_ran{false};
  Gate first_started;
  v::JobPresenter::Task first = Task(gate);
  first.body = [&](v::JobContext& context) {
    first_started.Open();
    gate.Wait();
    running_saw_cancel = context.IsCancelled();
    return v::JobResult::Ok();
  };
  int finished = 0;
  first.finished = [&](const v::JobResult&) { ++finished; };
  v::JobPresenter::Task second = Task(gate);
  second.body = [&](v::JobContext&) {
    second_ran = true;
    return v::JobResult::Ok();
  };
  second.finished = [&](const v::JobResult& result) {
    ++finished;
    last_ = result;
  };
  presenter_->Run(first);
  presenter_->Run(second);
  ASSERT_TRUE(first_started.Wait());
  const auto before = std::chrono::steady_clock::now();
  presenter_->CancelRunning();
  // Waiting would last until the body's gate gives up (5 s): the gate opens after.
  EXPECT_LT(std::chrono::steady_clock::now() - before, Ms(2500));
  gate.Open();
  panel_->popup_answer.Open();
  ASSERT_TRUE(PumpUntil([&] { return finished == 2; }));
  EXPECT_TRUE(running_saw_cancel);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(last_.ok);
  EXPECT_FALSE(state_.Get().busy);
}

// Deleting the presenter while a task runs (the program ends) waits for
// nothing; the task ends on its own and tells no one.
TEST_F(JobPresenterTest, APresenterDeletedWhileATaskRunsWaitsForNothing) {
  Gate gate;
  presenter_->Run(Task(gate));
  const auto before = std::chrono::steady_clock::now();
  presenter_.reset();
  // Waiting would last until the body's gate gives up (5 s): the gate opens after.
  EXPECT_LT(std::chrono::steady_clock::now() - before, Ms(2500));
  gate.Open();
  ASSERT_TRUE(instrument_->WaitIdle(5000));
  PumpFor(50);
  EXPECT_FALSE(finished_);
}

}  // namespace
