#include "common/src/JobPresenter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Oskavel {
namespace Vornalith {

juce::String JobResult::BoxText() const {
  if (!show_why || why.ok() || why.text.empty()) return message;
  return message + "\n(" + juce::String::fromUTF8(why.text.c_str()) + ")";
}

// One run of a task: what the worker and the message thread decide between
// them, under `mutex`, about the wait window.
struct JobPresenter::RunState {
  Task task;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  juce::uint32 started_at = 0;  // message thread

  std::mutex mutex;
  std::condition_variable popup_answered_changed;
  bool body_done = false;
  bool window_decided = false;
  bool popup_answered = false;
  juce::uint32 shown_at = 0;
  bool finished = false;        // message thread
  bool window_checked = false;  // message thread: the 100 ms mark was looked at
};

JobPresenter::JobPresenter(ApplicationStateModel& state, JobQueue& queue)
    : state_(state), queue_(queue), window_timer_(*this) {}

JobPresenter::~JobPresenter() {
  window_timer_.stopTimer();
  CancelRunning();
  if (wait_window_ != nullptr) wait_window_->exitModalState(0);
  wait_window_.reset();
  wait_label_.reset();
}

void JobPresenter::Run(Task task) {
  auto run = std::make_shared<RunState>();
  run->task = std::move(task);
  run->started_at = juce::Time::getMillisecondCounter();
  ++num_running_;
  active_.push_back(run);
  state_.SetBusy(true);

  const juce::WeakReference<JobPresenter> self(this);
  // The window's timer looks at the runs with a panel until each is due.
  if (run->task.panel != nullptr && !window_timer_.isTimerRunning()) window_timer_.startTimer(kWindowTimerPeriodMs);
  queue_.Submit(run->task.name.toStdString(), [self, run](JobContext&) {
    const std::shared_ptr<InstrumentPanel> panel = run->task.panel;
    if (panel != nullptr) panel->PreventActivity(true);
    JobResult result;
    if (run->cancelled->load()) {
      result = JobResult::Quiet();
      result.why = CallOutcome::Make(CallOutcome::kTransport, 0, "cancelled");
    } else {
      JobContext context(run->cancelled, run->task.progress);
      try {
        result = run->task.body(context);
      } catch (const std::exception&) {
        result = JobResult::Quiet();
      }
    }
    bool window_decided = false;
    juce::uint32 shown_at = 0;
    {
      std::unique_lock<std::mutex> lock(run->mutex);
      run->body_done = true;
      window_decided = run->window_decided;
      shown_at = run->shown_at;
      if (window_decided) {
        // The pop-up reaches the instrument before the panel is unlocked.
        run->popup_answered_changed.wait_for(lock, std::chrono::milliseconds(kPopupAnswerWaitMs),
                                             [&] { return run->popup_answered; });
      }
    }
    if (window_decided) {
      const juce::uint32 shown_for = juce::Time::getMillisecondCounter() - shown_at;
      if (shown_for < static_cast<juce::uint32>(kWaitWindowMinimumMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitWindowMinimumMs - shown_for));
      }
    }
    if (panel != nullptr) {
      panel->PreventActivity(false);
      // Sent whether or not the window was ever shown.
      panel->ShowPopupMessage("", -1);
    }
    juce::MessageManager::callAsync([self, run, result] {
      if (JobPresenter* presenter = self.get()) presenter->Finish(run, result);
    });
  });
}

void JobPresenter::CheckWaitWindows() {
  bool waiting = false;
  // A copy: a window shown below may change nothing here, but the list is
  // the presenter's and the window's modal state runs no loop.
  const std::vector<std::shared_ptr<RunState>> runs = active_;
  for (const auto& run : runs) {
    if (run->task.panel == nullptr || run->window_checked) continue;
    // Counted from the run's start, whenever the timer thread wakes up.
    const juce::uint32 elapsed = juce::Time::getMillisecondCounter() - run->started_at;
    if (elapsed < static_cast<juce::uint32>(kWaitWindowDelayMs)) {
      waiting = true;
      continue;
    }
    run->window_checked = true;
    WaitWindowDue(run);
  }
  if (!waiting) window_timer_.stopTimer();
}

void JobPresenter::WaitWindowDue(std::shared_ptr<RunState> run) {
  if (run->finished) return;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    // A body that has ended needs no window; its end is on its way.
    if (run->body_done) return;
    run->window_decided = true;
    run->shown_at = juce::Time::getMillisecondCounter();
  }
  if (wait_window_ != nullptr) wait_window_->exitModalState(0);
  windowed_run_ = run;
  wait_window_ = std::make_unique<juce::AlertWindow>(run->task.name, "Please wait...", juce::MessageBoxIconType::NoIcon);
  wait_label_ = std::make_unique<juce::Label>(juce::String(), juce::String());
  wait_window_->addCustomComponent(wait_label_.get());
  run->task.panel->ShowPopupMessageAsync("Transferring data", -1, [run](bool) {
    {
      std::lock_guard<std::mutex> lock(run->mutex);
      run->popup_answered = true;
    }
    run->popup_answered_changed.notify_all();
  });
  // Modal without a loop of its own: input to the other windows waits.
  wait_window_->enterModalState(true, nullptr, false);
}

void JobPresenter::Finish(std::shared_ptr<RunState> run, const JobResult& result) {
  run->finished = true;
  if (windowed_run_ == run) {
    if (wait_window_ != nullptr) wait_window_->exitModalState(0);
    wait_window_.reset();
    wait_label_.reset();
    windowed_run_.reset();
  }
  active_.erase(std::remove(active_.begin(), active_.end(), run), active_.end());
  if (num_running_ > 0) --num_running_;
  if (num_running_ == 0) state_.SetBusy(false);
  if (!result.ok && result.title.isNotEmpty()) {
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, result.title, result.BoxText());
  }
  if (run->task.finished) run->task.finished(result);
}

void JobPresenter::CancelRunning() {
  // Queued runs stay queued: each still unlocks the panel and finishes,
  // without its body.
  for (const auto& run : active_) run->cancelled->store(true);
}

}  // namespace Vornalith
}  // namespace Oskavel
