// The wrapper against a real avahi-daemon, in a private mDNS world that the
// test makes itself (tests/support/private_mdns.h): the emulator announces
// itself there, the wrapper finds and resolves it as the librarian's
// discovery does, and reports its removal when the emulator withdraws.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"
#include "delegate_recorder.h"
#include "platform/dnssd/DnsSd.h"
#include "support/private_mdns.h"

namespace {

using namespace std::chrono_literals;
using bonjour_test::DelegateRecorder;
using testsupport::Eventually;
using testsupport::PrivateMdns;
using testsupport::ReadFile;

constexpr const char* kEmulatorName = "Ulda vornalith Emulator";

TEST(AvahiDaemon, TheEmulatorIsFoundResolvedAndLost) {
  PrivateMdns network;
  const PrivateMdns::State state = network.Start();
  if (state == PrivateMdns::State::kUnavailable) GTEST_SKIP() << network.message();
  ASSERT_EQ(state, PrivateMdns::State::kReady) << network.message();
  unsetenv(platform::kStaticServicesVariable);
  platform::SetDnsSd(nullptr);  // Avahi, on the private bus

  const auto emulator_log = network.folder() / "emulator.log";
  auto emulator = network.StartInNamespace(
      {VORNALITH_EMULATOR_EXECUTABLE, "--port", "0", "--data", (network.folder() / "data").string()}, emulator_log);
  ASSERT_TRUE(emulator->started());
  ASSERT_TRUE(Eventually([&] { return ReadFile(emulator_log).find(", announced") != std::string::npos; }, 15000ms))
      << ReadFile(emulator_log);
  const std::string banner = ReadFile(emulator_log);
  const auto rpc = banner.find("RPC tcp://");
  ASSERT_NE(rpc, std::string::npos) << banner;
  const auto comma = banner.find(',', rpc);
  const int port = std::atoi(banner.substr(banner.rfind(':', comma) + 1).c_str());
  ASSERT_GT(port, 0) << banner;

  DelegateRecorder discovery;
  discovery.resolve_found = true;
  Bonjour::ServiceBrowser browser;
  browser.SetDelegate(&discovery);
  browser.Browse("_ulda-synth._tcp", "local.");
  ASSERT_TRUE(discovery.WaitFor(std::string("found ") + kEmulatorName, 15s))
      << ::testing::PrintToString(discovery.Events()) << ReadFile(network.AvahiLog());
  const std::string host = std::string(PrivateMdns::kHostName) + ".local.";
  ASSERT_TRUE(discovery.WaitFor(std::string("resolved ") + kEmulatorName + " at " + host + ":" + std::to_string(port),
                                10s))
      << ::testing::PrintToString(discovery.Events());

  emulator->Stop();
  EXPECT_TRUE(discovery.WaitFor(std::string("removed ") + kEmulatorName, 10s))
      << ::testing::PrintToString(discovery.Events());
  EXPECT_EQ(discovery.Events().front(), "will search");
  browser.Stop();
}

}  // namespace
