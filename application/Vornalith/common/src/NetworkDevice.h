#pragma once
// One instrument found on the network, as discovery hands it to the
// application: copies of the DNS-SD service name and host target, valid
// after the service behind them is gone.
#include <vector>

#include <juce_core/juce_core.h>

namespace Oskavel {

struct NetworkDevice {
  juce::String service_name;
  juce::String host_target;
};

using NetworkDevices = std::vector<NetworkDevice>;

}  // namespace Oskavel
