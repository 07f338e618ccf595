#pragma once
// One instrument found on the network, as discovery hands it to the
// application: copies of the DNS-SD service name, host target and port,
// valid after the service behind them is gone.
#include <vector>

#include <juce_core/juce_core.h>

namespace Oskavel {

struct NetworkDevice {
  // The port an instrument serves its requests on (notifications on the next).
  static constexpr int kDefaultPort = 50000;

  juce::String service_name;
  juce::String host_target;
  // The port the service announced; an instrument announces kDefaultPort,
  // an emulator the port it was given.
  int port = kDefaultPort;

  // The same instrument: the same host and port.
  bool IsAt(const juce::String& host, int other_port) const { return host_target == host && port == other_port; }
};

using NetworkDevices = std::vector<NetworkDevice>;

}  // namespace Oskavel
