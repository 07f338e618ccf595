#pragma once
// What the application lends its windows, made without the application:
// commands, undo, preferences in a folder of the caller's, a look and feel,
// the state, the presenter with its queues. Components and sessions made on
// it run as they would in the program, with no window of the program
// around them (they still need the message thread of a framework that is
// initialised).
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationContext.h"
#include "common/src/ApplicationState.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"

namespace testsupport {

class StandaloneContext : public Oskavel::Vornalith::ConnectionStatusSource,
                          public juce::ApplicationCommandTarget {
 public:
  explicit StandaloneContext(const std::string& settings_folder) {
    juce::PropertiesFile::Options options;
    options.applicationName = "Standalone";
    options.filenameSuffix = ".preferences";
    options.folderName = settings_folder;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    properties.setStorageParameters(options);
    properties.getUserSettings();
    state.Update([](Oskavel::Vornalith::ApplicationState& s) { s.connected = true; });
  }
  ~StandaloneContext() override {
    presenter.CancelRunning();
    properties.closeFiles();
  }

  bool IsDeviceConnected() const override { return state.Get().connected; }
  std::size_t NumDevicesFound() const override { return 1; }

  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>&) override {}
  void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo&) override { return false; }

  // Declared in the order they are made; the reaper goes last.
  Oskavel::Vornalith::JobQueue reaper{"Reaper"};
  Oskavel::Vornalith::JobQueue instrument{"Instrument", &reaper};
  Oskavel::Vornalith::ApplicationStateModel state;
  Oskavel::Vornalith::JobPresenter presenter{state, instrument};
  juce::ApplicationCommandManager commands;
  juce::UndoManager undo;
  juce::ApplicationProperties properties;
  juce::LookAndFeel_V4 look_and_feel;
  Oskavel::Vornalith::ApplicationContext context{commands, undo,   properties, look_and_feel, state,
                                                 presenter, reaper, *this,      *this};
};

}  // namespace testsupport
