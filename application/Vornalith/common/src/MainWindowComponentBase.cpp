/*
 * Covers the main window's content with a status panel while no device is connected.
 * ChooseConnectionStatus turns the connection state into two texts, and UpdateConnectionStatus
 * reads that state afresh and passes the texts to the panel. Connecting and disconnecting both
 * refresh the texts before the panel is hidden or shown.
 */
#include "common/src/MainWindowComponentBase.h"

#include "common/src/ApplicationConstants.h"

namespace Oskavel {
namespace Vornalith {

// The first match wins: with two devices found during a reboot, the user is asked to select one. A
// single device found but not connected still counts as waiting.
ConnectionStatusTexts ChooseConnectionStatus(bool is_connected, size_t device_count, bool is_waiting_for_reboot) {
  if (is_connected) return {"Waiting for device...", {}};
  if (device_count >= 2) {
    return {"Please select a device", "Multiple devices detected. Please select one from the Devices menu."};
  }
  if (is_waiting_for_reboot) return {"Waiting for reboot...", {}};
  return {"Waiting for device...", {}};
}

MainWindowComponentBase::ConnectionComponent::ConnectionComponent() {
  setName("Connection");
  statusLabel.setFont(juce::Font(32.0f));
  statusLabel.setJustificationType(juce::Justification::centred);
  addAndMakeVisible(statusLabel);
  messageLabel.setJustificationType(juce::Justification::centred);
  // Added invisible, since SetMessages shows this label just when it has a text.
  addChildComponent(messageLabel);
}

void MainWindowComponentBase::ConnectionComponent::SetMessages(const juce::String& status,
                                                               const juce::String& message) {
  statusLabel.setText(status, juce::dontSendNotification);
  messageLabel.setText(message, juce::dontSendNotification);
  messageLabel.setVisible(message.isNotEmpty());
}

void MainWindowComponentBase::ConnectionComponent::resized() {
  juce::Rectangle<int> area = getLocalBounds();
  // At a height of 500 the top 200 stay empty, the status takes 200 to 230 and the message 230 to
  // 260; in a low window the strips shrink.
  area.removeFromTop(static_cast<int>(getHeight() * 0.4));
  statusLabel.setBounds(area.removeFromTop(juce::jmin(30, area.getHeight())));
  messageLabel.setBounds(area.removeFromTop(juce::jmin(30, area.getHeight())));
}

void MainWindowComponentBase::ConnectionComponent::paint(juce::Graphics& g) {
  g.setColour(TextColour);
  // Centred on 0.5, the line fills exactly the top row of pixels.
  g.drawLine(0.0f, 0.5f, static_cast<float>(getWidth() - 1), 0.5f, 1.0f);
}

MainWindowComponentBase::MainWindowComponentBase(const ConnectionStatusSource* status)
    : connectionComponent(std::make_unique<ConnectionComponent>()), status_(status) {
  addAndMakeVisible(connectionComponent.get());
}

MainWindowComponentBase::~MainWindowComponentBase() = default;

void MainWindowComponentBase::paint(juce::Graphics& g) { g.fillAll(BackgroundColour); }

void MainWindowComponentBase::DeviceConnected() {
  UpdateConnectionStatus();
  connectionComponent->setVisible(false);
  // Called by hand, because connecting does not change the size and so brings no layout of its
  // own.
  resized();
}

void MainWindowComponentBase::DeviceDisconnected() {
  UpdateConnectionStatus();
  connectionComponent->setVisible(true);
}

void MainWindowComponentBase::UpdateConnectionStatus() {
  // Without a status source this counts as unconnected with no devices found, so just a pending
  // reboot can change the text.
  const ConnectionStatusTexts texts =
      status_ == nullptr ? ChooseConnectionStatus(false, 0, IsWaitingForReboot())
                         : ChooseConnectionStatus(status_->IsDeviceConnected(), status_->NumDevicesFound(),
                                                  IsWaitingForReboot());
  connectionComponent->SetMessages(texts.status, texts.message);
}

}  // namespace Vornalith
}  // namespace Oskavel
