#include "librarian/UndoRedoThreadAction.h"

namespace Oskavel {
namespace Vornalith {

// What the undo manager owns: a handle that shares the action with its
// runs. Deleting it (the history let the action go) cancels a run under way
// and waits for nothing.
class UndoRedoThreadAction::Handle : public juce::UndoableAction {
 public:
  explicit Handle(std::shared_ptr<UndoRedoThreadAction> action) : action_(std::move(action)) {
    action_->handle_ = this;
  }
  ~Handle() override {
    action_->handle_ = nullptr;
    action_->cancelled_->store(true);
  }
  bool perform() override { return action_->perform(); }
  bool undo() override { return action_->undo(); }

 private:
  std::shared_ptr<UndoRedoThreadAction> action_;
};

UndoRedoThreadAction::UndoRedoThreadAction(const juce::String& name, Environment environment)
    : name_(name), environment_(std::move(environment)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

UndoRedoThreadAction::~UndoRedoThreadAction() = default;

void UndoRedoThreadAction::Perform(std::shared_ptr<UndoRedoThreadAction> action) {
  juce::UndoManager& undo_manager = action->environment_.undo_manager;
  const juce::String name = action->name_;
  undo_manager.beginNewTransaction();
  undo_manager.perform(new Handle(std::move(action)), name);
}

bool UndoRedoThreadAction::perform() {
  if (!last_run_succeeded_) {
    // The failed run left the instrument as this step leaves it.
    last_run_succeeded_ = true;
    return true;
  }
  Start(true);
  return true;
}

bool UndoRedoThreadAction::undo() {
  if (!last_run_succeeded_) {
    last_run_succeeded_ = true;
    return true;
  }
  Start(false);
  return true;
}

bool UndoRedoThreadAction::Fail(const juce::String& title, const juce::String& message) {
  failure_ = JobResult::Failed(title, message);
  return false;
}

bool UndoRedoThreadAction::IsCancelled() const { return cancelled_->load(); }

void UndoRedoThreadAction::Start(bool forward) {
  running_ = true;
  // Shared with the run: the history may let the action go meanwhile.
  std::shared_ptr<UndoRedoThreadAction> self = shared_from_this();
  JobPresenter::Task task;
  task.name = forward ? name_ : "Undo " + name_;
  task.panel = environment_.panel;
  task.body = [self, forward](JobContext&) {
    self->failure_ = JobResult();
    if (self->IsCancelled()) return JobResult::Quiet();
    const bool succeeded = forward ? self->PerformOnThread() : self->UndoOnThread();
    if (succeeded) return JobResult::Ok();
    return self->failure_.ok ? JobResult::Quiet() : self->failure_;
  };
  task.finished = [self, forward](const JobResult& result) { self->Ended(forward, result); };
  environment_.presenter.Run(std::move(task));
}

void UndoRedoThreadAction::Ended(bool forward, const JobResult& result) {
  running_ = false;
  const bool first_perform = forward && !ever_ran_;
  ever_ran_ = true;
  last_run_succeeded_ = result.ok;
  const bool partly_done = !result.ok && PartlyDone();
  // Part of the edit is still there: the step counts as done.
  if (partly_done && forward) last_run_succeeded_ = true;
  RunEnded(forward, result.ok);
  if (partly_done && !forward) {
    RedoWithoutRunning();
  } else if (!result.ok && first_perform && !partly_done) {
    DropFromHistory();
  }
}

void UndoRedoThreadAction::RedoWithoutRunning() {
  juce::UndoManager& undo_manager = environment_.undo_manager;
  if (handle_ == nullptr || !undo_manager.canRedo()) return;
  // The failed undo was the last step, so the next redo is this action's;
  // after a failed run its perform does nothing but count as done.
  undo_manager.redo();
}

void UndoRedoThreadAction::DropFromHistory() {
  if (handle_ == nullptr) return;
  juce::Array<const juce::UndoableAction*> actions;
  environment_.undo_manager.getActionsInCurrentTransaction(actions);
  if (!actions.contains(handle_)) return;
  // Our undo does nothing after the failed run; the transaction is then
  // removed (and the handle with it) and the redo steps before it return.
  environment_.undo_manager.undoCurrentTransactionOnly();
}

}  // namespace Vornalith
}  // namespace Oskavel
