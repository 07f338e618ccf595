#include "librarian/UndoRedoThreadAction.h"

#include "Oskavel/Client/OskavelClient.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/ApplicationBase.h"

namespace Oskavel {
namespace Vornalith {

namespace {

Vornal8::VornalithClient* ProductClient() {
  return dynamic_cast<Vornal8::VornalithClient*>(OskavelClient::Instance());
}

}  // namespace

UndoRedoThreadAction::UndoRedoThreadAction(const juce::String& name) : juce::Thread(name), name_(name) {}

UndoRedoThreadAction::~UndoRedoThreadAction() {
  {
    std::lock_guard<std::mutex> lock(window_mutex_);
    wait_window_.reset();
    wait_label_.reset();
  }
  stopTimer();
  cancelPendingUpdate();
  // No time limit: the body talks to the instrument with deadlines of its own.
  stopThread(-1);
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

void UndoRedoThreadAction::Start(bool forward) {
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    app->SetBusy();
    if (undoManager_ == nullptr) undoManager_ = &app->undoManager;
  }
  forward_ = forward;
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(window_mutex_);
    body_done_ = false;
    window_decided_ = false;
  }
  window_shown_ = false;
  started_at_ = juce::Time::getMillisecondCounter();
  startTimer(kWaitWindowDelayMs);
  startThread();
}

void UndoRedoThreadAction::run() {
  Vornal8::VornalithClient* client = ProductClient();
  if (client != nullptr) client->PreventActivity(true);
  body_result_ = forward_ ? PerformOnThread() : UndoOnThread();
  bool window_decided = false;
  {
    std::lock_guard<std::mutex> lock(window_mutex_);
    body_done_ = true;
    window_decided = window_decided_;
  }
  if (window_decided) {
    // Until the window is up (its pop-up sent), then its minimum time.
    while (!threadShouldExit() &&
           (!window_shown_ || juce::Time::getMillisecondCounter() - window_shown_at_.load() <
                                  static_cast<juce::uint32>(kWaitWindowMinimumMs))) {
      wait(5);
    }
  }
  if (client != nullptr) client->PreventActivity(false);
  triggerAsyncUpdate();
}

void UndoRedoThreadAction::timerCallback() {
  stopTimer();
  if (!running_) return;
  // The framework's first callback may come early (its countdown starts at
  // the timer thread's last wake-up): the window waits its full delay.
  const juce::uint32 elapsed = juce::Time::getMillisecondCounter() - started_at_;
  if (elapsed < static_cast<juce::uint32>(kWaitWindowDelayMs)) {
    startTimer(juce::jmax(1, kWaitWindowDelayMs - static_cast<int>(elapsed)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(window_mutex_);
    // A body that has ended needs no window; its end is on its way.
    if (body_done_) return;
    window_decided_ = true;
    const juce::String title = forward_ ? name_ : "Undo " + name_;
    wait_window_ = std::make_unique<juce::AlertWindow>(title, "Please wait...", juce::MessageBoxIconType::NoIcon);
    wait_label_ = std::make_unique<juce::Label>(juce::String(), juce::String());
    wait_window_->addCustomComponent(wait_label_.get());
  }
  if (Vornal8::VornalithClient* client = ProductClient()) client->ShowPopupMessage("Transferring data", -1);
  wait_window_->enterModalState(true, nullptr, false);
  window_shown_at_ = juce::Time::getMillisecondCounter();
  window_shown_ = true;
}

void UndoRedoThreadAction::handleAsyncUpdate() {
  stopTimer();
  // The worker has nothing left but to leave run().
  waitForThreadToExit(-1);
  {
    std::lock_guard<std::mutex> lock(window_mutex_);
    if (wait_window_ != nullptr) wait_window_->exitModalState(0);
    wait_window_.reset();
    wait_label_.reset();
  }
  if (Vornal8::VornalithClient* client = ProductClient()) client->ShowPopupMessage("", -1);
  running_ = false;
  window_shown_ = false;
  const bool succeeded = body_result_;
  const bool first_perform = forward_ && !ever_ran_;
  ever_ran_ = true;
  last_run_succeeded_ = succeeded;
  if (ApplicationBase* app = ApplicationBase::GetInstance()) app->ClearBusy();
  if (!succeeded && first_perform) DropFromHistory();  // may delete this
}

void UndoRedoThreadAction::DropFromHistory() {
  if (undoManager_ == nullptr) return;
  juce::Array<const juce::UndoableAction*> actions;
  undoManager_->getActionsInCurrentTransaction(actions);
  if (!actions.contains(this)) return;
  // Our undo does nothing after the failed run; the transaction is then
  // removed (and this action with it) and the redo steps before it return.
  undoManager_->undoCurrentTransactionOnly();
}

}  // namespace Vornalith
}  // namespace Oskavel
