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
    std::lock_guard<std::mutex> lock(windowMutex_);
    waitWindow_.reset();
    waitLabel_.reset();
  }
  stopTimer();
  cancelPendingUpdate();
  // No time limit: the body talks to the instrument with deadlines of its own.
  stopThread(-1);
}

bool UndoRedoThreadAction::perform() {
  if (!lastRunSucceeded_) {
    // The failed run left the instrument as this step leaves it.
    lastRunSucceeded_ = true;
    return true;
  }
  Start(true);
  return true;
}

bool UndoRedoThreadAction::undo() {
  if (!lastRunSucceeded_) {
    lastRunSucceeded_ = true;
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
  windowShown_ = false;
  startTimer(kWaitWindowDelayMs);
  startThread();
}

void UndoRedoThreadAction::run() {
  Vornal8::VornalithClient* client = ProductClient();
  if (client != nullptr) client->PreventActivity(true);
  bodyResult_ = forward_ ? PerformOnThread() : UndoOnThread();
  if (windowShown_) {
    while (!threadShouldExit() &&
           juce::Time::getMillisecondCounter() - windowShownAt_.load() < static_cast<juce::uint32>(kWaitWindowMinimumMs)) {
      wait(5);
    }
  }
  if (client != nullptr) client->PreventActivity(false);
  triggerAsyncUpdate();
}

void UndoRedoThreadAction::timerCallback() {
  stopTimer();
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(windowMutex_);
    const juce::String title = forward_ ? name_ : "Undo " + name_;
    waitWindow_ = std::make_unique<juce::AlertWindow>(title, "Please wait...", juce::MessageBoxIconType::NoIcon);
    waitLabel_ = std::make_unique<juce::Label>(juce::String(), juce::String());
    waitWindow_->addCustomComponent(waitLabel_.get());
  }
  if (Vornal8::VornalithClient* client = ProductClient()) client->ShowPopupMessage("Transferring data", -1);
  waitWindow_->enterModalState(true, nullptr, false);
  windowShownAt_ = juce::Time::getMillisecondCounter();
  windowShown_ = true;
}

void UndoRedoThreadAction::handleAsyncUpdate() {
  stopTimer();
  // The worker has nothing left but to leave run().
  waitForThreadToExit(-1);
  {
    std::lock_guard<std::mutex> lock(windowMutex_);
    if (waitWindow_ != nullptr) waitWindow_->exitModalState(0);
    waitWindow_.reset();
    waitLabel_.reset();
  }
  if (Vornal8::VornalithClient* client = ProductClient()) client->ShowPopupMessage("", -1);
  running_ = false;
  windowShown_ = false;
  const bool succeeded = bodyResult_;
  const bool first_perform = forward_ && !everRan_;
  everRan_ = true;
  lastRunSucceeded_ = succeeded;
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
