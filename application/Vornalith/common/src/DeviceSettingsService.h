#pragma once
// What the application asks of the connected instrument's settings, beyond
// the session itself. The client answers it; its calls wait for the
// instrument and so run on a worker thread, never on the message thread.
#include <juce_core/juce_core.h>

namespace Oskavel {
namespace Vornalith {

class DeviceSettingsService {
 public:
  virtual ~DeviceSettingsService() = default;
  // Asks the object at the path ("|System Preferences") to recall its default
  // settings. False when the instrument has no such object or the request failed.
  virtual bool RecallDefaultSettings(const juce::String& object_path) = 0;
  // Makes the instrument store its global settings. False when the request failed.
  virtual bool WriteGlobalSettings() = 0;
};

}  // namespace Vornalith
}  // namespace Oskavel
