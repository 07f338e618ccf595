#pragma once
// What the application is doing about instruments, as one value: whether an
// instrument is connected (and which), whether an attempt to connect runs,
// whether a switch to another instrument waits for the old session to
// close, and whether a long operation keeps the program busy. It lives on
// the message thread; whoever changes it goes through Update, and every
// change reaches the listeners (the command states follow through one of
// them).
#include <functional>

#include <juce_events/juce_events.h>

namespace Oskavel {
namespace Vornalith {

struct ApplicationState {
  bool connected = false;
  bool connecting = false;
  bool busy = false;
  bool reconnect_pending = false;
  // The instrument connected, or the one remembered while it restarts.
  juce::String host;
  int port = 0;
  juce::String device_name;
  // The instrument a switch connects to once the old session has closed.
  juce::String pending_host;
  int pending_port = 0;
  juce::String pending_device_name;

  bool operator==(const ApplicationState& other) const;
  bool operator!=(const ApplicationState& other) const { return !(*this == other); }
};

class ApplicationStateModel {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void ApplicationStateChanged(const ApplicationState& state) = 0;
  };

  const ApplicationState& Get() const { return state_; }
  // Applies the change; the listeners hear of it when anything changed.
  void Update(const std::function<void(ApplicationState&)>& change);
  // Busy, as every long operation marks it. The listeners hear of it even
  // when the flag had that value already: a caller that marks the program
  // busy also wants the command states refreshed.
  void SetBusy(bool busy);

  void AddListener(Listener* listener) { listeners_.add(listener); }
  void RemoveListener(Listener* listener) { listeners_.remove(listener); }

 private:
  ApplicationState state_;
  juce::ListenerList<Listener> listeners_;
};

// Marks the program busy for one command, also when the command unwinds
// with an exception.
class BusyPeriod {
 public:
  explicit BusyPeriod(ApplicationStateModel& state) : state_(state) { state_.SetBusy(true); }
  ~BusyPeriod() { state_.SetBusy(false); }
  BusyPeriod(const BusyPeriod&) = delete;
  BusyPeriod& operator=(const BusyPeriod&) = delete;

 private:
  ApplicationStateModel& state_;
};

}  // namespace Vornalith
}  // namespace Oskavel
