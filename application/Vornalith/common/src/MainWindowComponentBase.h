#pragma once
// The base of the main window's content. It owns the connection overlay,
// which covers the content while no instrument is connected and says what
// the program is waiting for.
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationContext.h"

namespace Oskavel {
namespace Vornalith {

// The overlay's two texts for a state of the application.
struct ConnectionStatusTexts {
  juce::String status;
  juce::String message;
};

// In this order of precedence: connected; two or more devices found;
// waiting for the instrument to restart; otherwise waiting for a device.
ConnectionStatusTexts ChooseConnectionStatus(bool is_connected, size_t device_count, bool is_waiting_for_reboot);

class MainWindowComponentBase : public juce::Component {
 public:
  class ConnectionComponent : public juce::Component {
   public:
    ConnectionComponent();
    // Sets both texts without notification; the message shows only when it
    // is not empty.
    void SetMessages(const juce::String& status, const juce::String& message);
    void resized() override;
    void paint(juce::Graphics& g) override;

    juce::Label statusLabel{"Connection Status", "Waiting for device..."};
    juce::Label messageLabel{"Message"};
  };

  // The overlay's texts follow `status` (none: nothing is connected or found).
  explicit MainWindowComponentBase(const ConnectionStatusSource* status = nullptr);
  ~MainWindowComponentBase() override;

  void paint(juce::Graphics& g) override;

  // Called by the application when a session has been checked or has ended.
  virtual void DeviceConnected();
  virtual void DeviceDisconnected();
  // True while the program waits for the instrument to restart after a
  // restore; the browser answers it.
  virtual bool IsWaitingForReboot() const { return false; }

  // Sets the overlay's texts from the application's state.
  void UpdateConnectionStatus();

  std::unique_ptr<ConnectionComponent> connectionComponent;

 private:
  const ConnectionStatusSource* const status_;
};

}  // namespace Vornalith
}  // namespace Oskavel
