#pragma once
// Runs JUCE's message loop by hand on this thread (the message thread of a
// test or benchmark that has no application loop of its own).
#include <chrono>
#include <functional>

#include <juce_events/juce_events.h>

namespace juce {
// The framework's own step of its message loop: one message, or none when
// the queue is empty and the argument says so.
bool dispatchNextMessageOnSystemQueue(bool return_if_no_pending_messages);
}  // namespace juce

namespace testsupport {

// Dispatches what is already queued (a bounded number of messages, as
// timers keep posting): on a loaded machine the time asked for may pass
// before the loop below gets to run at all.
inline void DispatchQueued() {
  for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
  }
}

// Dispatches messages until the condition holds or the time is up; true when
// it holds. Never sleeps longer than a millisecond at a time, and looks at
// the condition once more after the queue's messages when the time is up.
inline bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      DispatchQueued();
      return condition();
    }
    if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
  }
  return true;
}

// Dispatches messages for the given time, and at least what was queued
// when it was called.
inline void PumpFor(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DispatchQueued();
  PumpUntil([end] { return std::chrono::steady_clock::now() >= end; }, milliseconds + 1000);
}

}  // namespace testsupport
