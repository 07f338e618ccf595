#pragma once
// The main window's content: the browser of the instrument's sound
// database. It always owns the header; while an instrument is connected
// also the type-filter buttons, the sound table with its model and the
// inspector, built by DeviceConnected and deleted by DeviceDisconnected.
// It is the command target of the browser's commands.
//
// Everything here runs on the message thread. Long edits run on the worker
// threads of undoable actions, which report back through asynchronous
// updates and the application's busy flag.
#include <memory>

#include "common/src/MainWindowComponentBase.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianDatabaseListModel;

class LibrarianMainComponent : public MainWindowComponentBase,
                               public juce::ApplicationCommandTarget,
                               public juce::AsyncUpdater {
 public:
  class HeaderComponent;
  class SelectButtonsComponent;
  class ListComponent;
  class InspectorComponent;

  // What handleAsyncUpdate does.
  static constexpr int kRebuildConnected = 0;
  static constexpr int kTearDownDisconnected = 1;
  static constexpr int kNothingPending = -1;

  static constexpr int kHeaderHeight = 66;
  static constexpr int kSelectButtonsHeight = 40;

  LibrarianMainComponent();
  ~LibrarianMainComponent() override;

  void resized() override;
  void childBoundsChanged(juce::Component* child) override;

  void DeviceConnected() override;
  void DeviceDisconnected() override;
  bool IsWaitingForReboot() const override { return false; }

  juce::ApplicationCommandTarget* getNextCommandTarget() override;
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;

  void handleAsyncUpdate() override;

  // Applies the filter of button i and selects the first row.
  void SetTypeFilterIndex(int index);
  // Deletes the connected children (the header keeps only its logo).
  void DeleteBrowserChildren();

  // The synchronous selection commands.
  void SelectOnSynth();
  void SelectAll();
  void DeselectAll();

  HeaderComponent* GetHeader() const { return header_.get(); }
  SelectButtonsComponent* GetSelectButtons() const { return select_buttons_.get(); }
  ListComponent* GetListComponent() const { return list_.get(); }
  InspectorComponent* GetInspector() const { return inspector_.get(); }
  // The list's model, or null while disconnected.
  LibrarianDatabaseListModel* GetListModel() const;

  int pending_state = kNothingPending;

 private:
  std::unique_ptr<HeaderComponent> header_;
  std::unique_ptr<SelectButtonsComponent> select_buttons_;
  std::unique_ptr<ListComponent> list_;
  std::unique_ptr<InspectorComponent> inspector_;
};

// Clears the application's busy flag and refreshes the command states.
void ClearApplicationBusy();
// Sets the busy flag and refreshes the command states.
void MarkApplicationBusy();

}  // namespace Vornalith
}  // namespace Oskavel
