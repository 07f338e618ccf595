#pragma once
// The base of every undoable edit of the instrument's database: perform and
// undo return at once and run the subclass's body through the presenter, on
// its worker. While the body runs the program is busy and the instrument
// blocks its own panel; a body still running after 100 ms brings up a
// "Please wait..." window (shown at least 500 ms) and "Transferring data"
// on the instrument.
//
// Each action remembers whether its last run succeeded. A run that failed
// changed nothing, so the opposite step after it has nothing to do and does
// nothing; a first perform that failed is taken out of the undo history
// again, so Undo never offers an edit that did not happen. An action whose
// failed run can leave part of the edit on the instrument says so
// (PartlyDone): the step then stays done, also after a failed undo, and the
// next Undo takes back the rest. A body tells the user of its failure with
// Fail (the presenter shows the box).
//
// Lifetime: the undo manager holds the action through a handle; a run holds
// it too, so the history may let it go while it runs (a lost connection
// clears the history): the run is then cancelled and ends on its own, and
// nothing on the message thread waits for it.
//
// Threads: constructor, perform, undo, Perform and RunEnded on the message
// thread; the bodies on the presenter's worker, which reaches no component:
// what a body needs it takes as copies when the action is made, and what it
// hands back goes to RunEnded.
#include <atomic>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/JobPresenter.h"
#include "common/src/JobResult.h"

namespace Oskavel {
namespace Vornalith {

class UndoRedoThreadAction : public juce::UndoableAction, public std::enable_shared_from_this<UndoRedoThreadAction> {
 public:
  static constexpr int kWaitWindowDelayMs = JobPresenter::kWaitWindowDelayMs;
  static constexpr int kWaitWindowMinimumMs = JobPresenter::kWaitWindowMinimumMs;

  // Where the action runs and reports to.
  struct Environment {
    JobPresenter& presenter;
    std::shared_ptr<InstrumentPanel> panel;
    juce::UndoManager& undo_manager;
  };

  UndoRedoThreadAction(const juce::String& name, Environment environment);
  ~UndoRedoThreadAction() override;

  bool perform() override;
  bool undo() override;

  // The subclass's bodies, on the worker; true on success.
  virtual bool PerformOnThread() = 0;
  virtual bool UndoOnThread() = 0;
  // After a failed run, on the message thread: whether part of the edit is
  // still on the instrument.
  virtual bool PartlyDone() const { return false; }

  // Starts a new transaction and performs the action through the undo
  // manager under its name.
  static void Perform(std::shared_ptr<UndoRedoThreadAction> action);

  const juce::String& GetName() const { return name_; }
  // Whether a run is under way (from Start until it ended on the message thread).
  bool IsRunning() const { return running_; }
  // Whether the last finished run succeeded (true before the first).
  bool LastRunSucceeded() const { return last_run_succeeded_; }
  // Whether the undo history still holds the action.
  bool IsInHistory() const { return handle_ != nullptr; }

 protected:
  void Start(bool forward);
  // For a body: the failure's box (with why the last request failed), and false.
  bool Fail(const juce::String& title, const juce::String& message);
  // For a body: whether the history let the action go, or the program ends.
  bool IsCancelled() const;
  // On the message thread, after a run ended and the program is no longer busy.
  virtual void RunEnded(bool forward, bool succeeded) {}

 private:
  class Handle;
  friend class Handle;
  void Ended(bool forward, const JobResult& result);
  // Takes this action out of the undo history when its first perform failed.
  void DropFromHistory();
  // Puts the step back on the undo side after an undo that failed part way.
  void RedoWithoutRunning();

  const juce::String name_;
  Environment environment_;
  // The undo manager's handle of this action; null once it let go.
  Handle* handle_ = nullptr;
  bool running_ = false;
  bool ever_ran_ = false;
  bool last_run_succeeded_ = true;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  // What the running body failed with (worker; read after it ended).
  JobResult failure_;
};

}  // namespace Vornalith
}  // namespace Oskavel
