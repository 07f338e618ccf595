#pragma once
// The one place where work on the instrument meets the user: it marks the
// program busy while a task runs, locks the instrument's own panel around
// the task, shows "Please wait..." (and "Transferring data" on the
// instrument) when the task outlasts 100 ms, keeps that window up at least
// 500 ms, and tells the user of a failure in a box. The task's body runs on
// the job queue's worker, never here.
//
// Nothing here waits: the pop-up at the 100 ms mark is sent without
// waiting for its answer; the worker, not the message thread, waits for
// that answer and for the window's minimum time before it unlocks the
// panel, so the instrument hears "Transferring data" before the unlock and
// the empty pop-up after it. No worker ever waits for the message thread.
//
// Threads: Run, CancelRunning and the queries on the message thread; the
// panel's blocking calls on the worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationState.h"
#include "common/src/JobQueue.h"
#include "common/src/JobResult.h"

namespace Oskavel {
namespace Vornalith {

// The instrument's panel lock and pop-up messages.
class InstrumentPanel {
 public:
  virtual ~InstrumentPanel() = default;
  // These wait for the instrument: worker threads only.
  virtual void PreventActivity(bool prevent) = 0;
  virtual void ShowPopupMessage(const std::string& text, std::int32_t time_ms) = 0;
  // Returns at once; `done` runs once on another thread when the answer
  // came (or could not come).
  virtual void ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms,
                                     std::function<void(bool answered)> done) = 0;
};

class JobPresenter {
 public:
  static constexpr int kWaitWindowDelayMs = 100;
  static constexpr int kWaitWindowMinimumMs = 500;
  // The longest the worker waits for the pop-up's answer before it unlocks
  // the panel (the answer has its own deadline; this only bounds the wait).
  static constexpr int kPopupAnswerWaitMs = 1500;
  // How often the window's timer looks at the runs before their 100 ms.
  static constexpr int kWindowTimerPeriodMs = 10;

  struct Task {
    // The wait window's title.
    juce::String name;
    // The instrument's panel, locked around the body with the wait window
    // and the pop-up after 100 ms; none for a task that needs neither.
    std::shared_ptr<InstrumentPanel> panel;
    std::function<JobResult(JobContext&)> body;
    // On the message thread, after the busy flag and the window are gone
    // (the failure's box is on its way); may be empty.
    std::function<void(const JobResult&)> finished;
    JobQueue::Progress progress;
  };

  JobPresenter(ApplicationStateModel& state, JobQueue& queue);
  // Tasks still running finish without telling anyone.
  ~JobPresenter();
  JobPresenter(const JobPresenter&) = delete;
  JobPresenter& operator=(const JobPresenter&) = delete;

  // Marks the program busy and queues the task.
  void Run(Task task);
  // Tells the running task, and drops the queued ones, to end; their
  // finished callbacks still run.
  void CancelRunning();
  // Whether a task started by Run has not finished yet.
  bool IsRunning() const { return num_running_ > 0; }
  // The wait window while it is shown.
  juce::AlertWindow* GetWaitWindow() const { return wait_window_.get(); }
  JobQueue& queue() { return queue_; }

 private:
  struct RunState;
  class WindowTimer : public juce::Timer {
   public:
    explicit WindowTimer(JobPresenter& presenter) : presenter_(presenter) {}
    void timerCallback() override { presenter_.CheckWaitWindows(); }

   private:
    JobPresenter& presenter_;
  };
  // Opens the window of every run that has just passed its 100 ms.
  void CheckWaitWindows();
  void WaitWindowDue(std::shared_ptr<RunState> run);
  void Finish(std::shared_ptr<RunState> run, const JobResult& result);

  ApplicationStateModel& state_;
  JobQueue& queue_;
  int num_running_ = 0;
  std::vector<std::shared_ptr<RunState>> active_;
  std::shared_ptr<RunState> windowed_run_;
  std::unique_ptr<juce::AlertWindow> wait_window_;
  std::unique_ptr<juce::Label> wait_label_;
  WindowTimer window_timer_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(JobPresenter)
};

}  // namespace Vornalith
}  // namespace Oskavel
