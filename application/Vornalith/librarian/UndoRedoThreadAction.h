#pragma once
// The base of every undoable edit of the instrument's database: perform and
// undo return at once and run the subclass's body on a worker thread of the
// action's own. While the body runs the application is busy and the
// instrument blocks its own panel; a body still running after 100 ms brings
// up a "Please wait..." window (shown at least 500 ms) and "Transferring
// data" on the instrument.
//
// Each action remembers whether its last run succeeded. A run that failed
// changed nothing, so the opposite step after it has nothing to do and does
// nothing; a first perform that failed is taken out of the undo history
// again, so Undo never offers an edit that did not happen. The bodies tell
// the user of their failures themselves (an asynchronous message box).
//
// Threads: constructor, perform, undo, the timer and the asynchronous
// update run on the message thread; the bodies on the worker thread, which
// reaches no component: what a body needs it takes as copies when the
// action is made, and what it hands back goes through the message queue.
#include <atomic>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

class UndoRedoThreadAction : public juce::UndoableAction,
                             public juce::Thread,
                             public juce::AsyncUpdater,
                             public juce::Timer {
 public:
  static constexpr int kWaitWindowDelayMs = 100;
  static constexpr int kWaitWindowMinimumMs = 500;

  explicit UndoRedoThreadAction(const juce::String& name);
  // Waits for a running body to end.
  ~UndoRedoThreadAction() override;

  bool perform() override;
  bool undo() override;

  // The subclass's bodies, on the worker thread; true on success.
  virtual bool PerformOnThread() = 0;
  virtual bool UndoOnThread() = 0;

  const juce::String& GetName() const { return name_; }
  // Whether a run is under way (from Start until its end on the message thread).
  bool IsRunning() const { return running_; }
  // Whether the last finished run succeeded (true before the first).
  bool LastRunSucceeded() const { return last_run_succeeded_; }
  // The wait window while it is shown.
  juce::AlertWindow* GetWaitWindow() const { return wait_window_.get(); }

  // Where the action reports to; by default the running application's undo
  // manager (the one that performs it). For tests.
  void SetUndoManager(juce::UndoManager* manager) { undoManager_ = manager; }

 protected:
  void Start(bool forward);

 private:
  void run() override;
  void handleAsyncUpdate() override;
  void timerCallback() override;
  // Takes this action out of the undo history when its first perform failed;
  // may delete this action: nothing may follow it.
  void DropFromHistory();

  const juce::String name_;
  bool forward_ = true;
  bool running_ = false;
  bool ever_ran_ = false;
  bool last_run_succeeded_ = true;
  std::atomic<bool> body_result_{false};
  juce::UndoManager* undoManager_ = nullptr;

  std::mutex window_mutex_;
  std::unique_ptr<juce::AlertWindow> wait_window_;
  std::unique_ptr<juce::Label> wait_label_;
  // The worker and the timer decide under `window_mutex_` which came first:
  // a body that ended before the timer shows no window, and a window the
  // timer has decided on is waited for by the worker, so the window stays
  // up its minimum and the instrument's pop-up goes out before the panel is
  // unlocked.
  juce::uint32 started_at_ = 0;  // message thread
  bool body_done_ = false;       // under window_mutex_
  bool window_decided_ = false;  // under window_mutex_
  std::atomic<bool> window_shown_{false};
  std::atomic<juce::uint32> window_shown_at_{0};
};

}  // namespace Vornalith
}  // namespace Oskavel
