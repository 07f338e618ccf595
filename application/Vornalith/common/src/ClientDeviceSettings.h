#pragma once
// The connected instrument's settings through the process-wide client: the
// objects of its tree recall their defaults, its file system stores the
// global settings. The calls wait for the instrument: worker threads only.
#include "common/src/DeviceSettingsService.h"

namespace Oskavel {
namespace Vornalith {

class ClientDeviceSettings : public DeviceSettingsService {
 public:
  // False also when no client exists, no session is open or the instrument
  // has no object at the path.
  bool RecallDefaultSettings(const juce::String& object_path) override;
  bool WriteGlobalSettings() override;
};

}  // namespace Vornalith
}  // namespace Oskavel
