// The wrapper against a real avahi-daemon, in a private mDNS world that the
// test makes itself (tests/support/private_mdns.h): the emulator announces
// itself there, the wrapper finds and resolves it as the librarian's
// discovery does, and reports its removal when the emulator withdraws, and
// the daemon's end when it goes.
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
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

// Notes the threads that replies reach the delegate on.
struct Discovery : DelegateRecorder {
  std::mutex mutex;
  std::set<std::string> threads;
  void DidFindService(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool more) override {
    Note();
    DelegateRecorder::DidFindService(browser, service, more);
  }
  void DidResolve(Bonjour::Service* service) override {
    Note();
    DelegateRecorder::DidResolve(service);
  }
  void Note() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(name);
  }
};

std::chrono::milliseconds ProcessCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec));
}

TEST(AvahiDaemon, TheEmulatorIsFoundResolvedAndLostAndTheDaemonsEndIsReported) {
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

  Discovery discovery;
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
  {
    std::lock_guard<std::mutex> lock(discovery.mutex);
    EXPECT_EQ(discovery.threads, std::set<std::string>{"Bonjour"});
  }

  // The daemon goes: the search is reported as failed, and the thread does
  // not spin on the dead connection.
  network.StopDaemon();
  EXPECT_TRUE(discovery.WaitFor("did not search", 10s)) << ::testing::PrintToString(discovery.Events());
  const auto cpu_before = ProcessCpuTime();
  std::this_thread::sleep_for(1s);
  EXPECT_LT(ProcessCpuTime() - cpu_before, 300ms);
  browser.Stop();
}

}  // namespace
