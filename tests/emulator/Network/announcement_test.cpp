// The emulator announces itself by DNS-SD as the instrument does, and the
// librarian's discovery must find it. The test starts the emulator
// executable in a private mDNS world (tests/support/private_mdns.h) and
// browses and resolves through the dns_sd interface directly.
#include <arpa/inet.h>
#include <dns_sd.h>
#include <sys/select.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/private_mdns.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::PrivateMdns;
using testsupport::ReadFile;

// Starts the emulator in a private network, reads its RPC port from the line it logs, then browses
// for its service, resolves it and compares host and port. DNS-SD delivers results through
// callbacks that run only while Pump processes a reference, so each wait polls Pump until the
// collected data shows the result. One browse reference stays open to the end, because it must
// also see the service disappear once the emulator stops.
constexpr const char* kServiceType = "_ulda-synth._tcp";
constexpr const char* kEmulatorName = "Ulda vornalith Emulator";

// DNS names may come fully qualified, as in "local.", so the dot is removed before a comparison.
std::string WithoutTrailingDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Handles what arrived on a DNS-SD reference within `wait`.
void Pump(DNSServiceRef ref, std::chrono::milliseconds wait) {
  const int fd = DNSServiceRefSockFD(ref);
  if (fd < 0) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  // The whole wait goes into the microseconds field, so it must stay below one second; 100ms
  // becomes 100000.
  timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
  // DNSServiceProcessResult blocks when nothing has arrived, hence the select before it.
  if (select(fd + 1, &readable, nullptr, nullptr, &timeout) > 0) DNSServiceProcessResult(ref);
}

struct BrowseEvent {
  bool added;
  std::uint32_t interface_index;
  std::string name, type, domain;
};

// Arrivals and removals go into the same list, told apart by the Add flag. The strings are copied,
// so an event outlasts the callback.
void DNSSD_API OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interface_index, DNSServiceErrorType error,
                        const char* name, const char* type, const char* domain, void* context) {
  if (error != kDNSServiceErr_NoError) return;
  static_cast<std::vector<BrowseEvent>*>(context)->push_back(
      {(flags & kDNSServiceFlagsAdd) != 0, interface_index, name, type, domain});
}

struct Resolved {
  bool done = false;
  std::string host;
  int port = 0;
};

void DNSSD_API OnResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                         const char* host, uint16_t port, uint16_t, const unsigned char*, void* context) {
  auto* resolved = static_cast<Resolved*>(context);
  if (error != kDNSServiceErr_NoError) return;
  // Set only on success: after an error the caller goes on polling until its time runs out.
  resolved->done = true;
  resolved->host = host;
  // DNS-SD hands over the port in network byte order.
  resolved->port = ntohs(port);
}

// The pointer leads into the vector and is invalid once another event makes the vector grow.
const BrowseEvent* Find(const std::vector<BrowseEvent>& events, bool added) {
  for (const auto& event : events) {
    if (event.added == added && event.name == kEmulatorName) return &event;
  }
  return nullptr;
}

TEST(EmulatorAnnouncement, IsFoundByBrowsingAndResolvingInAPrivateNetwork) {
  PrivateMdns network;
  const PrivateMdns::State state = network.Start();
  // A machine that cannot provide the private network skips the test; any other state but ready
  // fails it.
  if (state == PrivateMdns::State::kUnavailable) GTEST_SKIP() << network.message();
  ASSERT_EQ(state, PrivateMdns::State::kReady) << network.message();

  const auto emulator_log = network.folder() / "emulator.log";
  // Port 0 lets the system choose a free port, so the real one has to be read from the log.
  auto emulator = network.StartInNamespace(
      {VORNALITH_EMULATOR_EXECUTABLE, "--port", "0", "--data", (network.folder() / "data").string()}, emulator_log);
  ASSERT_TRUE(emulator->started());
  // Waiting for the newline makes sure that the first line is complete before it is parsed.
  ASSERT_TRUE(Eventually([&] { return ReadFile(emulator_log).find("\n") != std::string::npos; }, 15000ms))
      << ReadFile(emulator_log);
  const std::string banner = ReadFile(emulator_log);
  EXPECT_NE(banner.find(", announced"), std::string::npos) << banner;
  const auto rpc = banner.find("RPC tcp://");
  ASSERT_NE(rpc, std::string::npos) << banner;
  const auto comma = banner.find(',', rpc);
  const int port = std::atoi(banner.substr(banner.rfind(':', comma) + 1).c_str());
  ASSERT_GT(port, 0) << banner;

  std::vector<BrowseEvent> events;
  DNSServiceRef browse = nullptr;
  ASSERT_EQ(DNSServiceBrowse(&browse, 0, 0, kServiceType, "local.", &OnBrowse, &events), kDNSServiceErr_NoError);
  // A failing ASSERT returns from the test at once, and the guard still releases the reference.
  struct Deallocate {
    DNSServiceRef ref;
    ~Deallocate() { DNSServiceRefDeallocate(ref); }
  } browse_guard{browse};
  ASSERT_TRUE(Eventually([&] {
    Pump(browse, 100ms);
    return Find(events, true) != nullptr;
  }, 15000ms)) << ReadFile(network.AvahiLog());
  // Copied because later pumping adds events and may move the vector's elements.
  const BrowseEvent found = *Find(events, true);
  EXPECT_EQ(WithoutTrailingDot(found.type), kServiceType);
  EXPECT_EQ(WithoutTrailingDot(found.domain), "local");
  EXPECT_EQ(found.name.rfind("Ulda vornalith", 0), 0u);  // the prefix the librarian accepts

  Resolved resolved;
  DNSServiceRef resolve = nullptr;
  ASSERT_EQ(DNSServiceResolve(&resolve, 0, found.interface_index, found.name.c_str(), found.type.c_str(),
                              found.domain.c_str(), &OnResolve, &resolved),
            kDNSServiceErr_NoError);
  const bool done = Eventually([&] {
    Pump(resolve, 100ms);
    return resolved.done;
  }, 10000ms);
  // Released before the assertion, which may leave the test.
  DNSServiceRefDeallocate(resolve);
  ASSERT_TRUE(done);
  EXPECT_EQ(resolved.port, port);
  EXPECT_EQ(WithoutTrailingDot(resolved.host), std::string(PrivateMdns::kHostName) + ".local");

  // Stopped, the emulator withdraws its announcement.
  emulator->Stop();
  EXPECT_TRUE(Eventually([&] {
    Pump(browse, 100ms);
    return Find(events, false) != nullptr;
  }, 10000ms));
}

}  // namespace
