#pragma once
// ZeroMQ TCP endpoint texts for the instrument's two ports.
#include <string>

namespace emulator {

// "tcp://<address>:<port>", an IPv6 address in brackets.
inline std::string TcpEndpoint(const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return "tcp://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The endpoint a client on this machine connects to for a bound address:
// a wildcard address is reached through loopback.
inline std::string ConnectEndpoint(const std::string& bound_address, int port) {
  if (bound_address == "0.0.0.0" || bound_address == "*") return TcpEndpoint("127.0.0.1", port);
  if (bound_address == "::") return TcpEndpoint("::1", port);
  return TcpEndpoint(bound_address, port);
}

}  // namespace emulator
