#pragma once
// What the application lends the windows and components it makes: they get
// it by reference at construction and reach nothing of the application
// otherwise. It lives as long as the application's windows.
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationState.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"

namespace Oskavel {
namespace Vornalith {

// What the connection overlay shows depends on.
class ConnectionStatusSource {
 public:
  virtual ~ConnectionStatusSource() = default;
  virtual bool IsDeviceConnected() const = 0;
  virtual std::size_t NumDevicesFound() const = 0;
};

struct ApplicationContext {
  juce::ApplicationCommandManager& commands;
  juce::UndoManager& undo;
  juce::ApplicationProperties& properties;
  juce::LookAndFeel& look_and_feel;
  ApplicationStateModel& state;
  // Runs the work that waits for the instrument, with busy, the panel lock,
  // the wait window and the failure's box.
  JobPresenter& presenter;
  // Joins threads and deletes objects whose end may wait for the
  // instrument, off the message thread.
  JobQueue& reaper;
  // The application's own command target: the next one of every target.
  juce::ApplicationCommandTarget& application_target;
  const ConnectionStatusSource& status;
  // The menu bar every window of the application shows; null before the
  // application made it.
  juce::MenuBarModel* menu_bar = nullptr;

  // The user's settings (never null while the application runs).
  juce::PropertySet& settings() const { return *properties.getUserSettings(); }
};

}  // namespace Vornalith
}  // namespace Oskavel
