// The wrapper over the seam's own sources: the static list of services that
// VORNALITH_DNSSD_STATIC gives, and Avahi when no daemon can be reached.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Bonjour/Service.h"
#include "Oskavel/Bonjour/ServiceBrowser.h"
#include "delegate_recorder.h"
#include "platform/dnssd/DnsSd.h"

namespace {

using bonjour_test::DelegateRecorder;
using Strings = std::vector<std::string>;

// Finds each service it is told of, keeping what it reads of them.
struct Discovery : DelegateRecorder {
  // Guards seen, which DidResolve appends to while the test body may be reading it.
  std::mutex mutex;
  std::vector<std::string> seen;
  void DidResolve(Bonjour::Service* service) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(service->GetName() + "|" + service->GetType() + "|" + service->GetDomain() + "|" +
                     service->GetHostTarget() + "|" + std::to_string(service->GetPort()) + "|" +
                     std::to_string(service->GetTxtRecord().size()) + "|" +
                     (service->IsResolved() ? "resolved" : "unresolved"));
    }
    // The event is recorded only after the entry is in seen, so a test that WaitFor has woken
    // finds the entry there.
    DelegateRecorder::DidResolve(service);
  }
};

TEST(StaticSource, ServicesAreBrowsedAndResolvedAsTheDaemonWouldReportThem) {
  // Each entry reads name@host:port, and the space after a semicolon is not part of the next name.
  // The third entry has port 0 and is expected to yield no service.
  setenv(platform::kStaticServicesVariable,
         "Ulda vornalith Emulator@127.0.0.1:50000; Ulda vornalith Bench@bench.local.:50010; bad@x:0", 1);
  platform::SetDnsSd(nullptr);
  Discovery discovery;
  discovery.resolve_found = true;
  {
    // The inner scope destroys the browser while the delegate still exists and before the variable
    // is taken away.
    Bonjour::ServiceBrowser browser;
    browser.SetDelegate(&discovery);
    browser.Browse("_ulda-synth._tcp", "local.");
    ASSERT_TRUE(discovery.WaitFor("resolved Ulda vornalith Emulator at 127.0.0.1:50000"));
    ASSERT_TRUE(discovery.WaitFor("resolved Ulda vornalith Bench at bench.local.:50010"));
    const Strings events = discovery.Events();
    // Guards the begin() + 3 below. Only the first three events are compared, because the resolved
    // events come after them.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Strings(events.begin(), events.begin() + 3),
              (Strings{"will search", "found Ulda vornalith Emulator (more)", "found Ulda vornalith Bench"}));
    // Declared after the browser, so it is released first, and a callback that wants the mutex
    // cannot hold up the browser's destruction.
    std::lock_guard<std::mutex> lock(discovery.mutex);
    // The type has gained its trailing dot, and the 1 is the size of the TXT record.
    EXPECT_EQ(discovery.seen,
              (Strings{"Ulda vornalith Emulator|_ulda-synth._tcp.|local.|127.0.0.1|50000|1|resolved",
                       "Ulda vornalith Bench|_ulda-synth._tcp.|local.|bench.local.|50010|1|resolved"}));
  }
  unsetenv(platform::kStaticServicesVariable);
  platform::SetDnsSd(nullptr);
}

TEST(AvahiWithoutDaemon, TheBrowseDoesNotStartAndTheDelegateIsTold) {
  unsetenv(platform::kStaticServicesVariable);
  // Avahi is reached over the system bus, so an address with no socket behind it makes the
  // connection fail even on a machine where the daemon runs.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vornalith-test-bus", 1);
  platform::SetDnsSd(nullptr);
  DelegateRecorder recorder;
  Bonjour::ServiceBrowser browser;
  browser.SetDelegate(&recorder);
  ::testing::internal::CaptureStderr();
  browser.Browse("_ulda-synth._tcp", "local.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mDNS service is not available.\n");
  EXPECT_EQ(recorder.Events(), (Strings{"will search", "did not search"}));
}

}  // namespace
